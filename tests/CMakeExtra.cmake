# Extra CMake for the tests; owners append their own sections.

# music: the tests run the composer.
if(TARGET test_music)
  add_dependencies(test_music compose)
  target_compile_definitions(test_music PRIVATE KV_COMPOSE="$<TARGET_FILE:compose>")
endif()

# assets: the converter's checks are tested through its library.
if(TARGET test_assets)
  target_link_libraries(test_assets PRIVATE assetc_core)
endif()
