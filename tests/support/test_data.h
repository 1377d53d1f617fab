// The real modules that scripts/fetch-test-modules fetches (build/testdata, or the folder named by
// KV_TESTDATA), as the cases of parameterised tests: one case per module, named after its file,
// so that ctest runs them side by side. With no modules there, one case named NoModules stands in:
// it skips with a note, or fails when KV_REQUIRE_TEST_MODULES=1 asks for the modules (as CI does).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kv::test {

inline std::filesystem::path testData() {
  if (const char* dir = std::getenv("KV_TESTDATA")) return dir;
  return std::filesystem::path(KV_SOURCE_DIR) / "build" / "testdata";
}

inline std::filesystem::path kelvadoMod() {
  return std::filesystem::path(KV_SOURCE_DIR) / "kelvado.mod";
}

inline bool testModulesRequired() {
  const char* required = std::getenv("KV_REQUIRE_TEST_MODULES");
  return required && *required && std::strcmp(required, "0") != 0;
}

// The .mod files of testData() that `keep` accepts (all of them by default), sorted; kelvado.mod
// first when asked for and accepted. The empty path stands for the fetched modules when there are
// none.
inline std::vector<std::filesystem::path> moduleCases(
    bool withKelvado, std::function<bool(const std::filesystem::path&)> keep = nullptr) {
  std::vector<std::filesystem::path> fetched;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(testData(), ec))
    if (entry.path().extension() == ".mod" && (!keep || keep(entry.path())))
      fetched.push_back(entry.path());
  std::sort(fetched.begin(), fetched.end());
  if (fetched.empty()) fetched.emplace_back();
  std::vector<std::filesystem::path> cases;
  if (withKelvado && (!keep || keep(kelvadoMod()))) cases.push_back(kelvadoMod());
  cases.insert(cases.end(), fetched.begin(), fetched.end());
  return cases;
}

// Files named 15s-… hold no 31-sample module (a 15-sample one, or something else).
inline bool has31Samples(const std::filesystem::path& module) {
  return !module.filename().string().starts_with("15s");
}

// A case's name: the file's name without .mod, other characters than letters and digits as _.
inline std::string moduleCaseName(const testing::TestParamInfo<std::filesystem::path>& info) {
  if (info.param.empty()) return "NoModules";
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The fixture of a test run once per module: the NoModules case skips or fails before the body.
class ModuleCase : public testing::TestWithParam<std::filesystem::path> {
 protected:
  void SetUp() override {
    if (!GetParam().empty()) return;
    if (testModulesRequired())
      FAIL() << "no modules in " << testData()
             << " and KV_REQUIRE_TEST_MODULES is set; run scripts/fetch-test-modules";
    GTEST_SKIP() << "no modules in " << testData() << "; run scripts/fetch-test-modules";
  }
  const std::filesystem::path& module() const { return GetParam(); }
};

}  // namespace kv::test
