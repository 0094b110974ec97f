/*
 * Tests CommentMap lookups and how it keeps the blocks given for each name. The first test grows a
 * map to 1000 entries and looks every name up in a copy after the original is destroyed, so
 * lookups must not point into the original's storage. The second shows that find matches names
 * byte for byte. The third builds the same blocks through set_kept_entry and through append_block
 * followed by index_blocks, and requires the two maps to agree.
 */
#include "scriven/comment_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scriven/listing_grammar.h"
#include "scriven/listing_input.h"

namespace quorbit::scriven {
namespace {

using namespace test_input;

TEST(CommentMap, FindsNamesAfterGrowingAndInACopy) {
  // Held in an optional so the original can be destroyed while its copy is still used.
  std::optional<CommentMap> original(std::in_place);
  for (int i = 0; i < 1000; ++i)  // short names live inside the entries, so growth moves them
    original->set_entry("n" + std::to_string(i), "c" + std::to_string(i));
  // Setting an existing name replaces its comment without adding an entry, so the count stays
  // 1000.
  original->set_entry("n7", "again");
  CommentMap copy = *original;
  original.reset();
  ASSERT_EQ(copy.entries().size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const std::string_view* found = copy.find("n" + std::to_string(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, i == 7 ? "again" : "c" + std::to_string(i));
  }
  EXPECT_EQ(copy.index_of("n999"), 999u);
  EXPECT_EQ(copy.find("n1000"), nullptr);
}

TEST(CommentMap, FindsByExactBytes) {
  // The trailing blank of "@ a.txt " stays part of the name.
  auto r = parse_comment_map({"@ Dir/A.txt", "c", "@ a.txt ", "d"});
  ASSERT_TRUE(r);
  ASSERT_NE(r->find("Dir/A.txt"), nullptr);
  EXPECT_EQ(*r->find("Dir/A.txt"), "c");
  EXPECT_EQ(*r->find("a.txt "), "d");
  EXPECT_EQ(r->find("dir/a.txt"), nullptr);
  EXPECT_EQ(r->find("a.txt"), nullptr);
  // The archive comment is not found as an entry named ZIP_COMMENT.
  EXPECT_EQ(r->find("ZIP_COMMENT"), nullptr);
}

// Blocks appended in input order and indexed at once make the map that
// setting them one by one makes: a name given again keeps its first place,
// takes its last block's comment, and keeps every block in order.
TEST(CommentMap, AppendedBlocksIndexedAtOnceMatchBlocksSetOneByOne) {
  struct Block {
    std::string name, comment;
    std::optional<std::string> listed;
  };
  const Block blocks[] = {{"a", "1", "1\n"}, {"b", "2", std::nullopt}, {"a", "3", "3\n"},
                          {"c", "", ""},      {"b", "4", "4\n"},       {"a", "5", std::nullopt}};
  CommentMap one_by_one, at_once;
  for (CommentMap* map : {&one_by_one, &at_once}) {
    for (const Block& block : blocks) {
      // keep stores the text inside the map and returns a view of it; the views handed to
      // set_kept_entry and append_block are those kept by the same map.
      const std::string_view name = map->keep(block.name), comment = map->keep(block.comment);
      std::optional<std::string_view> listed;
      if (block.listed) listed = map->keep(*block.listed);
      if (map == &one_by_one) {
        map->set_kept_entry(name, comment, listed);
      } else {
        // append_block only records the block; lookups need index_blocks to run first.
        map->append_block(name, comment, listed);
      }
    }
  }
  at_once.index_blocks();
  for (const CommentMap* map : {&one_by_one, &at_once}) {
    const char* how = map == &at_once ? "at once" : "one by one";
    // "a" has blocks at positions 0, 2 and 5, so it keeps its first place and takes the comment
    // "5"; "b" takes "4" from its second block.
    EXPECT_EQ(owned(map->entries()), (Entries{{"a", "5"}, {"b", "4"}, {"c", ""}})) << how;
    ASSERT_EQ(map->index_of("c"), 2u) << how;
    ASSERT_EQ(map->block_count(0), 3u) << how;
    EXPECT_EQ(*map->block(0, 0).comment, "1") << how;
    EXPECT_EQ(map->block(0, 0).listed, "1\n") << how;
    EXPECT_EQ(*map->block(0, 1).comment, "3") << how;
    // The third block of "a" was given with no listed text.
    EXPECT_EQ(map->block(0, 2).listed, std::nullopt) << how;
    ASSERT_EQ(map->block_count(1), 2u) << how;
    EXPECT_EQ(map->block(1, 1).listed, "4\n") << how;
    EXPECT_EQ(map->block_count(2), 1u) << how;
    EXPECT_EQ(map->find("d"), nullptr) << how;
  }
}

}  // namespace
}  // namespace quorbit::scriven
