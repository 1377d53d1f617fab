// The programs' settings: the card's port from ULTRASND, the folder the music is taken from.
#include <gtest/gtest.h>

#include <array>

#include "app/card_port_setting.h"
#include "app/data_folder.h"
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

TEST(DataFolder, TheFirstFolderHoldingTheMusicWins) {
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
    if (c.inCurrent) test::spit(current / "kelvado.mod", "m");
    if (c.inInstalled) test::spit(installed / "kelvado.mod", "m");
    if (c.inSource) test::spit(source / "kelvado.mod", "m");
    EXPECT_EQ(chooseDataFolder("kelvado.mod", {current, installed, source}), c.expected) << c.name;
  }
  // Something by that name in the current folder is used (and reported if broken); elsewhere
  // only a file counts.
  fs::remove_all(current / "kelvado.mod");
  fs::create_directories(current / "kelvado.mod");
  EXPECT_EQ(chooseDataFolder("kelvado.mod", {current, installed, source}), current);
  fs::remove_all(current / "kelvado.mod");
  fs::create_directories(installed / "kelvado.mod.d");
  fs::rename(installed / "kelvado.mod.d", installed / "kelvado.mod");  // a folder, not a file
  EXPECT_EQ(chooseDataFolder("kelvado.mod", {current, installed, source}), current);
}

TEST(DataFolder, TheInstalledFolderIsFoundFromTheProgramsOwnPlace) {
  std::vector<std::filesystem::path> folders = dataFolders("../share/kelvado", "/src");
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], std::filesystem::current_path());
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(folders[1], program.parent_path().parent_path() / "share" / "kelvado");
  EXPECT_EQ(folders[2], "/src");
}

}  // namespace
}  // namespace kv
