/*
 * Tests the file-level JSON calls. ReadJSON loads a file of at most kJSONFileLimit bytes and
 * decodes it with the lenient reader. WriteJSON writes the indented form plus one line feed,
 * creating missing directories and setting permissions 0600, and refuses output over the limit
 * before touching the file. Blob and Sample are local records; their json_fields specializations
 * sit in velko::secure itself, outside the unnamed namespace, because an explicit specialization
 * is declared in the template's namespace.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "secure/files.h"
#include "secure/instant.h"
#include "secure/json.h"
#include "secure/keys.h"
#include "tests/support/support.h"

namespace velko::secure {
namespace {

struct Blob {
  std::string Data;
};

struct Sample {
  std::string Name;
  uint64_t Sequence = 0;
  Instant Created;
  std::optional<std::vector<std::string>> Tags;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace

template <>
inline constexpr auto json_fields<Blob> = std::tuple{field("data", &Blob::Data)};
template <>
inline constexpr auto json_fields<Sample> =
    std::tuple{field("name", &Sample::Name), field("sequence", &Sample::Sequence),
               field("created", &Sample::Created), field("tags", &Sample::Tags)};

namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

TEST(ReadJSON, MissingFileIsNotFound) {
  TempDir dir;
  Sample out;
  auto read = ReadJSON(dir / "missing.json", out);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().IsNotFound());
}

TEST(ReadJSON, AcceptsExactlyTheFileLimit) {
  TempDir dir;
  const std::string open = R"({"data":")";
  const std::string close = R"("})";
  // The wrapper {"data":" is 9 bytes and "} is 2, so the data fills the file to exactly the limit;
  // one byte more is refused.
  const size_t data_size = kJSONFileLimit - open.size() - close.size();
  WriteFileText(dir / "limit.json", open + std::string(data_size, 'a') + close);
  Blob out;
  auto read = ReadJSON(dir / "limit.json", out);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(out.Data.size(), data_size);

  WriteFileText(dir / "over.json", open + std::string(data_size + 1, 'a') + close);
  read = ReadJSON(dir / "over.json", out);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "JSON file too large");
}

TEST(ReadJSON, PassesTheReadersErrorUp) {
  TempDir dir;
  WriteFileText(dir / "bad.json", R"({"sequence": "1"})");
  Sample out;
  auto read = ReadJSON(dir / "bad.json", out);
  ASSERT_FALSE(read);
  Sample direct;
  // The message equals the lenient reader's own, so ReadJSON passes it on unchanged.
  EXPECT_EQ(read.error().message(), DecodeLenient(R"({"sequence": "1"})", direct).error().message());
}

TEST(WriteJSON, EndsInOneLineFeedAndReadsBack) {
  TempDir dir;
  // The largest uint64 and a current Instant must survive the write and read unchanged.
  Sample sample{"first", 18446744073709551615u, Instant::Now(), std::vector<std::string>{}};
  ASSERT_TRUE(WriteJSON(dir / "sub/sample.json", sample));
  const std::string text = ReadFileText(dir / "sub/sample.json");
  EXPECT_EQ(text, *EncodeIndented(sample) + "\n");
  EXPECT_FALSE(text.ends_with("\n\n"));
  EXPECT_EQ(std::filesystem::status(dir / "sub/sample.json").permissions(), std::filesystem::perms(0600));
  Sample back;
  ASSERT_TRUE(ReadJSON(dir / "sub/sample.json", back));
  EXPECT_EQ(back, sample);
}

TEST(WriteJSON, RefusesDocumentsOverTheLimitWithoutTouchingTheFile) {
  TempDir dir;
  const std::string path = dir / "blob.json";
  const size_t overhead = EncodeIndented(Blob{})->size();
  // The limit counts the trailing line feed, so limit − 1 − overhead data bytes give a file of
  // exactly kJSONFileLimit bytes.
  Blob blob{std::string(kJSONFileLimit - 1 - overhead, 'b')};
  ASSERT_TRUE(WriteJSON(path, blob));
  EXPECT_EQ(std::filesystem::file_size(path), kJSONFileLimit);

  WriteFileText(path, "old");
  // One byte more must fail and leave the earlier content in place.
  blob.Data += 'b';
  auto written = WriteJSON(path, blob);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "JSON file too large");
  EXPECT_EQ(ReadFileText(path), "old");
}

TEST(WriteJSON, TrustFileHasBothMembersInOrder) {
  TempDir dir;
  // ReadJSON accepts "U" and "L" as they are, so reading does not validate the keys.
  ASSERT_TRUE(WriteJSON(dir / "trust.json", Trust{"U", "L"}));
  EXPECT_EQ(ReadFileText(dir / "trust.json"), "{\n  \"updates_ed25519\": \"U\",\n  \"licenses_ed25519\": \"L\"\n}\n");
  Trust back;
  ASSERT_TRUE(ReadJSON(dir / "trust.json", back));
  EXPECT_EQ(back.Updates, "U");
  EXPECT_EQ(back.Licenses, "L");
}

}  // namespace
}  // namespace velko::secure
