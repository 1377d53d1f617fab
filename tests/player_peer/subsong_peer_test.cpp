// The songs one order list holds, against libopenmpt's subsongs: how many, each one's first order
// position and its length (within 0.05 s), on the fetched modules that hold several.
#include <gtest/gtest.h>

#include <fstream>
#include <libopenmpt/libopenmpt.hpp>
#include <vector>

#include "modplay/song.h"
#include "support/test_data.h"

namespace kv {
namespace {

using test::moduleCases;

class SubsongPeer : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(SubsongPeer, FirstPositionsAndLengthsAsLibopenmptFindsThem) {
  const std::filesystem::path& path = GetParam();
  if (path.empty()) {
    if (test::testModulesRequired()) FAIL() << "no test modules in " << test::testData();
    GTEST_SKIP() << "no test modules";
  }
  std::ifstream file(path, std::ios::binary);
  openmpt::module peer(file);
  modplay::LoadedSong loaded = modplay::loadSong(path.string());
  ASSERT_TRUE(loaded.song) << loaded.error;
  std::vector<modplay::Subsong> subsongs = modplay::findSubsongs(*loaded.song);
  ASSERT_EQ(int(subsongs.size()), peer.get_num_subsongs());
  for (size_t i = 0; i < subsongs.size(); ++i) {
    SCOPED_TRACE(i + 1);
    peer.select_subsong(int(i));
    const SongSchedule& own = subsongs[i].schedule;
    EXPECT_EQ(int(subsongs[i].firstOrder), peer.get_current_order());
    EXPECT_TRUE(own.ended);
    double seconds = double(hostFramesBefore(own.endCardFrame, own.cardVoices, 48000)) / 48000;
    EXPECT_NEAR(seconds, peer.get_duration_seconds(), 0.05);
  }
}

// The fetched modules with several songs (tecnoballz's area modules hold three or four).
INSTANTIATE_TEST_SUITE_P(Fetched, SubsongPeer,
                         testing::ValuesIn(moduleCases(false,
                                                       [](const std::filesystem::path& p) {
                                                         return p.filename().string().find(
                                                                    "4ch-tecnoballz-area") == 0;
                                                       })),
                         test::moduleCaseName);

}  // namespace
}  // namespace kv
