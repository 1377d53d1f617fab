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

# artgen: the art generator's own tests live beside it in tools/artgen.
if(TARGET test_artgen)
  add_test(NAME artgen COMMAND test_artgen)
endif()

# player: the row timeline against libopenmpt (tests only), when libopenmpt is installed.
pkg_check_modules(OPENMPT QUIET IMPORTED_TARGET libopenmpt)
if(OPENMPT_FOUND)
  kv_test(player_peer LINK kv_control PkgConfig::OPENMPT)
endif()
