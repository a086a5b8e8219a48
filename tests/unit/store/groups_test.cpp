// Groups and tags against a real SQLite file: names, order, nesting and what deleting
// takes with it.
#include "store/groups.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/hosts.hpp"
#include "unit/store/host_store_fixture.hpp"

namespace vorpex::store {
namespace {

class GroupsTest : public testing::HostStoreTest {
 protected:
  std::int64_t group(std::string name, std::optional<std::int64_t> parent = std::nullopt) {
    return with_db([&](Database& db) { return create_group(db, name, parent); }).value();
  }
  std::vector<Group> groups() {
    return with_db([](Database& db) { return list_groups(db); }).value();
  }
  std::int64_t host_in(std::optional<std::int64_t> group_id, std::string alias) {
    HostInput in;
    in.alias = std::move(alias);
    in.address = "10.0.0.1";
    in.auth_type = "agent";
    in.group_id = group_id;
    return save_host(db_, vault_, in, std::nullopt).value();
  }
  std::optional<std::int64_t> group_of(std::int64_t host) {
    return with_db([&](Database& db) { return get_host(db, host); }).value().value().group_id;
  }
};

TEST_F(GroupsTest, NamesAreTrimmedAndCreationNeedsOne) {
  const auto id = group("  ops  ");
  EXPECT_EQ(groups(), (std::vector<Group>{{id, "ops", std::nullopt, 0}}));

  for (const char* blank : {"", "   ", "\t\n"}) {
    auto r = with_db([&](Database& db) { return create_group(db, blank, std::nullopt); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "参数错误: 分组名不能为空");
  }
  auto orphan = with_db([&](Database& db) { return create_group(db, "child", 999); });
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().display(), "数据库错误: FOREIGN KEY constraint failed");

  ok(with_db([&](Database& db) { return rename_group(db, id, "  dev "); }));
  EXPECT_EQ(groups().front().name, "dev");
  ok(with_db([&](Database& db) { return rename_group(db, id, "  "); }));  // accepted
  EXPECT_EQ(groups().front().name, "");
  EXPECT_TRUE(with_db([&](Database& db) { return rename_group(db, 999, "x"); }).has_value());
}

TEST_F(GroupsTest, ListedBySortOrderThenNameAndReorderedWithoutReparenting) {
  const auto b = group("b");
  const auto a = group("a");
  const auto c = group("c", a);
  EXPECT_EQ(groups(), (std::vector<Group>{{a, "a", std::nullopt, 0}, {b, "b", std::nullopt, 0}, {c, "c", a, 0}}));

  ok(with_db([&](Database& db) { return reorder_groups(db, {c, b, a}); }));
  EXPECT_EQ(groups(), (std::vector<Group>{{c, "c", a, 0}, {b, "b", std::nullopt, 1}, {a, "a", std::nullopt, 2}}));
}

TEST_F(GroupsTest, DeletingAGroupTakesItsSubGroupsAndFreesAllTheirHosts) {
  const auto top = group("top");
  const auto mid = group("mid", top);
  const auto leaf = group("leaf", mid);
  const auto other = group("other");
  const auto h_top = host_in(top, "t");
  const auto h_leaf = host_in(leaf, "l");
  const auto h_other = host_in(other, "o");

  ok(with_db([&](Database& db) { return delete_group(db, top); }));
  EXPECT_EQ(groups(), (std::vector<Group>{{other, "other", std::nullopt, 0}}));
  EXPECT_EQ(group_of(h_top), std::nullopt);
  EXPECT_EQ(group_of(h_leaf), std::nullopt);
  EXPECT_EQ(group_of(h_other), other);
  EXPECT_EQ(scalar("SELECT count(*) FROM hosts"), 3);
  EXPECT_TRUE(with_db([&](Database& db) { return delete_group(db, mid); }).has_value());
}

TEST_F(GroupsTest, UpsertingATagCreatesOrRecolours) {
  const auto first = with_db([&](Database& db) { return upsert_tag(db, " prod ", "#ff0000"); }).value();
  EXPECT_EQ(first, (Tag{first.id, "prod", "#ff0000"}));
  const auto again = with_db([&](Database& db) { return upsert_tag(db, "prod", "#00ff00"); }).value();
  EXPECT_EQ(again, (Tag{first.id, "prod", "#00ff00"}));
  const auto other = with_db([&](Database& db) { return upsert_tag(db, "db", ""); }).value();
  EXPECT_EQ(other.color, "");  // taken as given

  EXPECT_EQ(with_db([](Database& db) { return list_tags(db); }).value(),
            (std::vector<Tag>{other, again}));

  auto blank = with_db([&](Database& db) { return upsert_tag(db, "  ", "#fff"); });
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().display(), "参数错误: 标签名不能为空");
}

TEST_F(GroupsTest, DeletingATagTakesItOffEveryHost) {
  const auto prod = with_db([&](Database& db) { return upsert_tag(db, "prod", "#fff"); }).value();
  const auto keep = with_db([&](Database& db) { return upsert_tag(db, "keep", "#000"); }).value();
  const auto host = host_in(std::nullopt, "web");
  ok(with_db([&](Database& db) { return set_host_tags(db, host, {prod.id, keep.id}); }));

  ok(with_db([&](Database& db) { return delete_tag(db, prod.id); }));
  EXPECT_EQ(with_db([&](Database& db) { return get_host(db, host); }).value()->tags, (std::vector<Tag>{keep}));
  EXPECT_TRUE(with_db([&](Database& db) { return delete_tag(db, 999); }).has_value());
}

TEST_F(GroupsTest, RecordShapes) {
  const auto parent = group("p");
  const auto child = group("c", parent);
  const auto list = groups();
  EXPECT_EQ(json::serialize(json::value_from(list)),
            fmt::format(R"([{{"id":{0},"name":"c","parentId":{1},"sortOrder":0}},)"
                        R"({{"id":{1},"name":"p","parentId":null,"sortOrder":0}}])",
                        child, parent));
  EXPECT_EQ(json::serialize(json::value_from(Tag{3, "x", "#378ADD"})), R"({"id":3,"name":"x","color":"#378ADD"})");
}

}  // namespace
}  // namespace vorpex::store
