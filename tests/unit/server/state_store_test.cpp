// The state store: transactional changes, retention, and memory equal to disk after failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/server.h"
#include "tests/support/support.h"

namespace velko::server {
namespace {

class StateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a freshly initialised data directory and its own open server, and SetUp stops
    // the test if either step fails.
    ASSERT_TRUE(Init(data));
    auto opened = Server::Open(data);
    ASSERT_TRUE(opened) << opened.error().message();
    server = std::move(*opened);
  }

  // The in-memory state, written as the store writes it, equals the file.
  void ExpectMemoryEqualsDisk() {
    // The comparison is byte for byte, so the file must be the indented encoding followed by
    // exactly one trailing newline.
    EXPECT_EQ(secure::EncodeIndented(server->state()).value() + "\n", test::ReadFileText(data + "/state.json"));
  }
  // Comparing this inode before and after a call shows whether state.json was replaced; an
  // unchanged inode is taken as proof that nothing was written.
  ino_t StateInode() {
    struct stat info{};
    stat((data + "/state.json").c_str(), &info);
    return info.st_ino;
  }
  static Event Numbered(int i) {
    Event event;
    event.Path = "/e" + std::to_string(i);
    return event;
  }
  static Device Record(const std::string& id, const std::string& hostname) {
    // Only the identifier and hostname vary between records; every record starts unrevoked and
    // stamped with the current time.
    return Device{id, std::string(64, '0'), hostname, "linux", "amd64", "1", secure::Instant::Now(), false};
  }

  test::TempDir temp;
  std::string data = temp / "data";
  std::unique_ptr<Server> server;
};

// 950 plus 100 events makes 1050, so the 50 oldest are dropped: /e50 through /e1049 remain, and
// one more event pushes out /e50.
TEST_F(StateStore, EventsKeepTheNewestThousandInArrivalOrder) {
  // The store methods are called with mu held, as in every test here.
  std::lock_guard hold(server->mu);
  std::vector<Event> first;
  for (int i = 0; i < 950; ++i) first.push_back(Numbered(i));
  ASSERT_TRUE(server->appendEvents(first));
  std::vector<Event> batch;
  for (int i = 950; i < 1050; ++i) batch.push_back(Numbered(i));
  ASSERT_TRUE(server->appendEvents(batch));
  const auto& events = *server->state().Events;
  ASSERT_EQ(events.size(), 1000u);
  EXPECT_EQ(events.front().Path, "/e50");
  EXPECT_EQ(events.back().Path, "/e1049");

  ASSERT_TRUE(server->appendEvents({Numbered(1050)}));
  EXPECT_EQ(server->state().Events->front().Path, "/e51");
  EXPECT_EQ(server->state().Events->back().Path, "/e1050");
  // An empty append succeeds and leaves the thousand events as they are.
  ASSERT_TRUE(server->appendEvents({}));
  EXPECT_EQ(server->state().Events->size(), 1000u);
  ExpectMemoryEqualsDisk();
}

TEST_F(StateStore, RevocationOfAnUnknownDeviceWritesNothing) {
  std::lock_guard hold(server->mu);
  ino_t before = StateInode();
  // An unknown id fails with "not found" before any write, which the unchanged inode confirms.
  auto missing = server->revokeDevice(std::string(64, 'a'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found");
  EXPECT_EQ(StateInode(), before);

  ASSERT_TRUE(server->putDevice(Record(std::string(64, 'a'), "one")));
  ASSERT_TRUE(server->revokeDevice(std::string(64, 'a')));
  // Revoking an already revoked device succeeds again rather than failing.
  ASSERT_TRUE(server->revokeDevice(std::string(64, 'a')));
  EXPECT_TRUE(server->state().Devices->at(std::string(64, 'a')).Revoked);
  EXPECT_FALSE(server->revokeDevice(std::string(64, 'A'))) << "identifiers are compared byte for byte";
  ExpectMemoryEqualsDisk();
}

TEST_F(StateStore, PutDeviceReplacesTheWholeRecord) {
  std::lock_guard hold(server->mu);
  ASSERT_TRUE(server->putDevice(Record(std::string(64, 'b'), "old")));
  auto replacement = Record(std::string(64, 'b'), "new");
  // A different token hash checks that the second put replaces the stored record rather than
  // merging fields into it.
  replacement.TokenHash = std::string(64, 'f');
  ASSERT_TRUE(server->putDevice(replacement));
  const auto& stored = server->state().Devices->at(std::string(64, 'b'));
  EXPECT_EQ(stored.Hostname, "new");
  EXPECT_EQ(stored.TokenHash, std::string(64, 'f'));
  ExpectMemoryEqualsDisk();
}

TEST_F(StateStore, FailedChangesLeaveMemoryAndDiskAsBefore) {
  std::lock_guard hold(server->mu);
  ASSERT_TRUE(server->putDevice(Record(std::string(64, 'c'), "kept")));
  auto before = test::ReadFileText(data + "/state.json");

  // 33 << 20 is 33 MiB of hostname, enough to push the encoding past the store's size limit; the
  // device must not show up in memory either.
  auto too_large = server->putDevice(Record(std::string(64, 'd'), std::string(33 << 20, 'h')));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "JSON file too large");
  EXPECT_FALSE(server->state().Devices->contains(std::string(64, 'd')));

  // The callback clears the devices and then fails, so that change must be thrown away and the one
  // device kept.
  auto refused = server->mutate([](State& s) -> Result<void> {
    s.Devices->clear();
    return Fail("refused");
  });
  EXPECT_FALSE(refused);
  EXPECT_EQ(server->state().Devices->size(), 1u);

  {
    // While the directory is read-only, both kinds of write fail and memory keeps its old values;
    // writes work again once the scope ends.
    test::ReadOnlyDirectory frozen(data);
    EXPECT_FALSE(server->putDevice(Record(std::string(64, 'c'), "changed")));
    EXPECT_FALSE(server->appendEvents({Numbered(1)}));
  }
  EXPECT_EQ(server->state().Devices->at(std::string(64, 'c')).Hostname, "kept");
  EXPECT_TRUE(server->state().Events->empty());
  EXPECT_EQ(test::ReadFileText(data + "/state.json"), before);
  ExpectMemoryEqualsDisk();
}

TEST_F(StateStore, FileTextMatchesAFullEncodingAfterEveryKindOfChange) {
  std::lock_guard hold(server->mu);
  ASSERT_TRUE(server->mutate([](State& s) -> Result<void> {
    // Later appends must then start a new list from null.
    s.Events.reset();  // a hand-edited file may hold null
    return {};
  }));
  ExpectMemoryEqualsDisk();
  for (int round = 0; round < 3; ++round) {
    std::vector<Event> batch;
    for (int i = 0; i < 400; ++i) batch.push_back(Numbered(round * 400 + i));
    // A newline, markup characters and a byte that is not valid UTF-8 check that escaping gives
    // the same text in memory and on disk.
    batch.back().Detail = "line\nbreak <&> \xff";
    ASSERT_TRUE(server->appendEvents(batch));
    ExpectMemoryEqualsDisk();
    ASSERT_TRUE(server->putDevice(Record("id<" + std::to_string(round) + ">\n", "h")));
    // 'a' + round gives the 64-character ids of all a, all b and all c, one per round.
    ASSERT_TRUE(server->putDevice(Record(std::string(64, 'a' + round), "h")));
    ExpectMemoryEqualsDisk();
  }
  ASSERT_TRUE(server->revokeDevice(std::string(64, 'b')));
  ASSERT_TRUE(server->mutate([](State& s) -> Result<void> {
    // After three rounds there are 1200 events, so indexes 10 and 20 exist.
    s.Events->erase(s.Events->begin() + 10);
    (*s.Events)[20].Path = "/changed";
    s.Devices->erase(std::string(64, 'a'));
    return {};
  }));
  ExpectMemoryEqualsDisk();
  ASSERT_TRUE(server->mutate([](State& s) -> Result<void> {
    // Clearing leaves empty containers, which must still encode exactly as written.
    s.Events->clear();
    s.Devices->clear();
    return {};
  }));
  ExpectMemoryEqualsDisk();
}

}  // namespace
}  // namespace velko::server
