// The programs' settings: the card's port from ULTRASND, the folder the music is taken from.
#include <gtest/gtest.h>

#include <array>

#include "app/card_port_setting.h"
#include "app/data_folder.h"
#include "app/user_folders.h"
#include "support/host_files.h"

namespace kv {
namespace {

constexpr std::array<uint16_t, 8> MenuPorts = {0x210, 0x220, 0x230, 0x240,
                                               0x250, 0x260, 0x270, 0x280};

TEST(CardPort, UltrasndNamesAPortTheMenuReachesOrWarnsAndKeeps220h) {
  struct Case {
    const char* value;
    uint16_t port;
    const char* warning;  // a part of it; nullptr: no warning
  };
  const Case cases[] = {
      {nullptr, 0x220, nullptr},
      {"", 0x220, nullptr},
      {"240,1,1,5,5", 0x240, nullptr},
      {"210", 0x210, nullptr},
      {"26a,1,1,5,5", 0x220, "port 26Ah, which the port menu cannot select"},
      {"280,3,3,11,11", 0x280, nullptr},
      {"2A0,1,1,5,5", 0x220, "port 2A0h, which the port menu cannot select"},
      {"300", 0x220, "port 300h"},
      {"24,1,1,5,5", 0x220, "is not of the form PORT,DMA,DMA,IRQ,IRQ"},
      {"2400,1", 0x220, "is not of the form"},
      {"zz0,1,1,5,5", 0x220, "is not of the form"},
      {"240,,1,5,5", 0x220, "is not of the form"},
      {"240,1,1,5,5,9", 0x220, "is not of the form"},
      {"240,a", 0x220, "is not of the form"},
      {" 240", 0x220, "is not of the form"},
  };
  for (const Case& c : cases) {
    CardPortSetting s = cardPortSetting(c.value, MenuPorts);
    std::string shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(s.port, c.port) << shown;
    if (!c.warning) {
      EXPECT_EQ(s.warning, "") << shown;
      continue;
    }
    EXPECT_NE(s.warning.find(c.warning), std::string::npos) << shown << ": " << s.warning;
    EXPECT_NE(s.warning.find("the card stays at 220h"), std::string::npos) << s.warning;
    EXPECT_EQ(s.warning.find('\n'), std::string::npos) << s.warning;
  }
}

// The smallest file the module check takes for a module: a signature at 1080, room for a pattern.
const std::string Module = std::string(1080, '\0') + "M.K." + std::string(1024, '\0');

TEST(DataFolder, TheFirstFolderHoldingAModuleWins) {
  namespace fs = std::filesystem;
  fs::path root = test::scratchFolder("datafolder");
  fs::path current = root / "current", installed = root / "installed", source = root / "source";
  struct Case {
    const char* name;
    bool inCurrent, inInstalled, inSource;
    fs::path expected;
  };
  const Case cases[] = {
      {"everywhere: the current folder", true, true, true, current},
      {"installed and source: the installed copy", false, true, true, installed},
      {"only in the source tree", false, false, true, source},
      {"nowhere: the current folder (the program then says so)", false, false, false, current},
  };
  for (const Case& c : cases) {
    for (const fs::path& dir : {current, installed, source}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    if (c.inCurrent) test::spit(current / "kelvado.mod", Module);
    if (c.inInstalled) test::spit(installed / "kelvado.mod", Module);
    if (c.inSource) test::spit(source / "kelvado.mod", Module);
    MusicFolder chosen = chooseDataFolder("kelvado.mod", {current, installed, source});
    EXPECT_EQ(chosen.folder, c.expected) << c.name;
    EXPECT_EQ(chosen.note, "") << c.name;
  }
}

TEST(DataFolder, AFileHereThatIsNoModuleIsNamedAndPassedOver) {
  namespace fs = std::filesystem;
  fs::path root = test::scratchFolder("datafolder_broken");
  fs::path current = root / "current", installed = root / "installed";
  fs::create_directories(current);
  fs::create_directories(installed);
  const std::string passedOver = "kelvado.mod here is not a module; playing the installed one";
  struct Case {
    const char* name;
    std::string here;  // the current folder's kelvado.mod
    bool installedCopy;
    fs::path folder;
    std::string note;  // a part of it
  };
  const Case cases[] = {
      {"a text file", "music, I said\n", true, installed, passedOver},
      {"an empty file", "", true, installed, passedOver},
      {"text as long as a module", std::string(4000, 'a'), true, installed, passedOver},
      {"a module: kept", Module, true, current, ""},
      {"a text file, nothing else: kept, and said", "text\n", false, current,
       "kelvado.mod here is not a module: 5 bytes"},
  };
  for (const Case& c : cases) {
    fs::remove_all(installed / "kelvado.mod");
    if (c.installedCopy) test::spit(installed / "kelvado.mod", Module);
    test::spit(current / "kelvado.mod", c.here);
    MusicFolder chosen = chooseDataFolder("kelvado.mod", {current, installed});
    EXPECT_EQ(chosen.folder, c.folder) << c.name;
    EXPECT_EQ(chosen.note.substr(0, c.note.size()), c.note) << c.name;
    EXPECT_EQ(chosen.note.empty(), c.note.empty()) << c.name << ": " << chosen.note;
  }
  // A folder by that name here, or a file that cannot be read, likewise; an installed copy that
  // is no module is not taken.
  fs::remove_all(current / "kelvado.mod");
  fs::create_directories(current / "kelvado.mod");
  test::spit(installed / "kelvado.mod", Module);
  EXPECT_EQ(chooseDataFolder("kelvado.mod", {current, installed}).note,
            "kelvado.mod here is not a file; playing the installed one");
  test::spit(installed / "kelvado.mod", "text");
  EXPECT_EQ(chooseDataFolder("kelvado.mod", {current, installed}).folder, current);
}

TEST(DataFolder, TheInstalledFolderIsFoundFromTheProgramsOwnPlace) {
  std::vector<std::filesystem::path> folders = dataFolders("../share/kelvado", "/src");
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], std::filesystem::current_path());
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(folders[1], program.parent_path().parent_path() / "share" / "kelvado");
  EXPECT_EQ(folders[2], "/src");
}

TEST(UserFolders, PicturesFolderFromTheEnvironmentTheUserDirsFileOrHome) {
  const struct {
    const char* env;
    const char* userDirs;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/p", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/h", "/p"},
      {nullptr, "# x\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/h", "/h/Bilder"},
      {nullptr, "XDG_PICTURES_DIR=\"/srv/pics\"\n", "/h", "/srv/pics"},
      {"relative", "XDG_PICTURES_DIR=broken\n", "/h", "/h/Pictures"},
      {nullptr, "", "/h", "/h/Pictures"},
      {nullptr, "", nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picturesFolder(c.env, c.userDirs, c.home), c.expected) << c.userDirs;
}

}  // namespace
}  // namespace kv
