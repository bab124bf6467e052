// Folders: names, positions, listing, paths, moves (depth and loops), deletion and the current folder.
#include <thread>

#include "db/folders.h"
#include "db/settings.h"
#include "storage_fixture.h"

using namespace qv;
using namespace qv::db;

namespace {

// Drives the folder commands and the database functions behind them, then checks the returned
// JSON, the stored rows, the recording files and the announced data changes. Tests use json()
// where a command should succeed and failure() where its error text matters, while chain() and the
// threaded test call the database functions directly. Announcements pile up during a test, so one
// that checks them either calls app.clear_records() after its set-up or counts the set-up's own.
// Positions count from 0 among siblings, but depth counts from 1 at the top level.
class Folders : public test::StorageTest {
protected:
    // Goes through the command, not the database function, so it also leaves a "folders"
    // announcement behind.
    std::string make(const std::optional<std::string>& parent, const std::string& name)
    {
        auto f = json("create_folder", {{"parent", parent ? Json(*parent) : Json(nullptr)}, {"name", name}});
        return f["id"].get<std::string>();
    }
    // A chain of `depth` folders, the first at the top level; returns their ids from the top down.
    std::vector<std::string> chain(int depth)
    {
        std::vector<std::string> ids;
        std::optional<std::string> parent;
        for (int i = 0; i < depth; ++i) {
            auto f = create_folder(*pool, parent, fmt::format("level {}", i + 1));
            EXPECT_TRUE(f.ok());
            ids.push_back(f->id);
            // The next folder hangs below this one, so ids[i] sits at depth i + 1: ids[62] is at
            // depth 63.
            parent = f->id;
        }
        return ids;
    }
    // Keeps the order of the list, so comparing the result checks the sorting as well as the
    // contents.
    std::vector<std::string> names(const Json& list)
    {
        std::vector<std::string> out;
        for (const auto& f : list) out.push_back(f["name"].get<std::string>());
        return out;
    }
};

}  // namespace

TEST_F(Folders, CreateCleansTheNameAndCountsPositions)
{
    auto f = json("create_folder", {{"parent", nullptr}, {"name", "  Work \t"}});
    EXPECT_EQ(f["name"], "Work");
    EXPECT_EQ(f["position"], 0);
    EXPECT_EQ(f["parentId"], Json(nullptr));
    EXPECT_EQ(f["folderCount"], 0);
    EXPECT_EQ(f["createdAt"], f["updatedAt"]);
    // The keys are compared as a sequence, so a reordered reply fails here just as a missing or an
    // additional key does.
    EXPECT_EQ(std::vector<std::string>({"id", "parentId", "name", "position", "folderCount", "takeCount", "createdAt", "updatedAt"}),
              [&] {
                  std::vector<std::string> keys;
                  for (const auto& [k, v] : f.items()) keys.push_back(k);
                  return keys;
              }());
    // A name that is blank once trimmed is replaced by a default in the interface language instead
    // of being refused.
    EXPECT_EQ(json("create_folder", {{"name", "   "}})["name"], "New category");
    set_ui_language(Language::Chinese);
    EXPECT_EQ(json("create_folder", {{"name", ""}})["name"], "新分类");
    auto parent = f["id"].get<std::string>();
    EXPECT_EQ(json("create_folder", {{"parent", parent}, {"name", "a"}})["position"], 0);
    // Leaves a gap so that the two ways of numbering differ: one past the highest position gives
    // 6, while counting the siblings would give 1.
    ASSERT_TRUE(pool->execute("UPDATE folders SET position = 5 WHERE name = 'a'").ok());
    EXPECT_EQ(json("create_folder", {{"parent", parent}, {"name", "b"}})["position"], 6);
    // Siblings are numbered per parent: "Work" and the two default-named folders hold 0 to 2 at
    // the top level, and the children a and b do not count.
    EXPECT_EQ(json("create_folder", {{"name", "top"}})["position"], 3);
    EXPECT_EQ(data_changed().size(), 6u);
}

TEST_F(Folders, ListingOrdersByPositionThenName)
{
    auto top = make(std::nullopt, "Top");
    make(top, "zeta");
    make(top, "alpha");
    // Forces a tie between the two children. They were created in reverse alphabetical order, so
    // only sorting by name puts alpha first.
    ASSERT_TRUE(pool->execute("UPDATE folders SET position = 0 WHERE parent_id IS NOT NULL").ok());
    put_take("t", "2024-01-01T00:00:00+00:00", {}, top);
    EXPECT_EQ(names(json("list_folders")), (std::vector<std::string> {"Top"}));
    auto listed = json("list_folders", {{"parent", top}});
    EXPECT_EQ(names(listed), (std::vector<std::string> {"alpha", "zeta"}));
    auto all = json("all_folders");
    EXPECT_EQ(names(all), (std::vector<std::string> {"Top", "alpha", "zeta"}));
    EXPECT_EQ(all[0]["folderCount"], 2);
    EXPECT_EQ(all[0]["takeCount"], 1);
}

TEST_F(Folders, PathRunsFromTheTopDown)
{
    auto ids = chain(3);
    EXPECT_EQ(names(json("folder_path", {{"id", ids[2]}})), (std::vector<std::string> {"level 1", "level 2", "level 3"}));
    EXPECT_EQ(names(json("folder_path", {{"id", ids[0]}})), (std::vector<std::string> {"level 1"}));
    // No folder and an unknown folder both give an empty path, not an error.
    EXPECT_EQ(json("folder_path", {{"id", nullptr}}), Json::array());
    EXPECT_EQ(json("folder_path", {{"id", "unknown"}}), Json::array());
    // Creating folders does not stop at depth 64, so a chain can be longer than the path that is
    // reported.
    auto deep = chain(70);
    auto path = json("folder_path", {{"id", deep.back()}});
    ASSERT_EQ(path.size(), 64u);
    EXPECT_EQ(path.back()["id"], deep.back());
    // The path is built from the asked folder upwards and cut at 64 entries, so the top is what
    // gets lost: levels 70 down to 7 remain.
    EXPECT_EQ(path.front()["name"], "level 7");
}

TEST_F(Folders, RenameKeepsPlaceAndUnknownIsNotFound)
{
    auto id = make(std::nullopt, "Old");
    app.clear_records();
    auto renamed = json("rename_folder", {{"id", id}, {"name", " New "}});
    EXPECT_EQ(renamed["name"], "New");
    EXPECT_EQ(renamed["position"], 0);
    EXPECT_EQ(failure("rename_folder", {{"id", "nope"}, {"name", "x"}}), "that category not found");
    EXPECT_EQ(data_changed(), (std::vector<std::string> {"folders"}));
}

TEST_F(Folders, MoveRefusesItselfItsDescendantsAndDepth64)
{
    auto ids = chain(64);
    auto loose = make(std::nullopt, "loose");
    const std::string refused = "A category cannot be moved inside itself.";
    EXPECT_EQ(failure("move_folder", {{"id", ids[0]}, {"parent", ids[0]}}), refused);
    EXPECT_EQ(failure("move_folder", {{"id", ids[0]}, {"parent", ids[40]}}), refused);
    // Too deep a parent gives the same message as a loop. The limit is on the parent's depth: 64
    // is refused, 63 passes.
    EXPECT_EQ(failure("move_folder", {{"id", loose}, {"parent", ids[63]}}), refused);  // parent at depth 64
    auto moved = json("move_folder", {{"id", loose}, {"parent", ids[62]}});           // parent at depth 63
    EXPECT_EQ(moved["parentId"], ids[62]);
    EXPECT_EQ(json("move_folder", {{"id", loose}, {"parent", nullptr}})["parentId"], Json(nullptr));
    set_ui_language(Language::Chinese);
    EXPECT_EQ(failure("move_folder", {{"id", ids[1]}, {"parent", ids[2]}}), "不能把分类移到它自己里面");
}

TEST_F(Folders, MoveKeepsThePositionAndRefusesAMissingParent)
{
    auto a = make(std::nullopt, "a");
    auto b = make(std::nullopt, "b");
    auto moved = json("move_folder", {{"id", b}, {"parent", a}});
    // b was second at the top level and keeps position 1, although it is now the only child of a.
    EXPECT_EQ(moved["position"], 1);
    app.clear_records();
    EXPECT_EQ(failure("move_folder", {{"id", b}, {"parent", "missing"}}), "that category not found");
    auto path = json("folder_path", {{"id", b}});
    // Has to stop the test on a mismatch, because the lines below index both entries.
    ASSERT_EQ(path.size(), 2u) << "the refused move took the folder away from its parent";
    EXPECT_EQ(path[0]["id"], a);
    EXPECT_EQ(path[1]["position"], 1);
    EXPECT_TRUE(data_changed().empty());
}

// A parent that names no folder used to come back as the database's "FOREIGN KEY constraint failed".
TEST_F(Folders, AMissingParentIsNamedInTheInterfaceLanguage)
{
    auto a = make(std::nullopt, "a");
    for (auto language : {Language::English, Language::Chinese}) {
        set_ui_language(language);
        const char* expected = language == Language::English ? "that category not found" : "找不到这个分类";
        EXPECT_EQ(failure("create_folder", {{"parent", "missing"}, {"name", "x"}}), expected);
        EXPECT_EQ(failure("move_folder", {{"id", a}, {"parent", "missing"}}), expected);
    }
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM folders"), 1);
    EXPECT_EQ(json("folder_path", {{"id", a}}).size(), 1u) << "the folder stayed where it was";
    // The one announcement is from make(); the four refused commands add none.
    EXPECT_EQ(data_changed(), std::vector<std::string> {"folders"});
}

// Either move is valid alone, but both together would make a and b each other's parent. The check
// for a loop and the write must therefore act as one step; the rounds give the threads repeated
// chances to overlap.
TEST_F(Folders, ConcurrentCrossMovesNeverMakeALoop)
{
    for (int round = 0; round < 20; ++round) {
        auto a = *create_folder(*pool, std::nullopt, "a");
        auto b = *create_folder(*pool, std::nullopt, "b");
        Result<Folder> first = AppError::message(""), second = AppError::message("");
        std::thread t1([&] { first = move_folder(*pool, a.id, b.id); });
        std::thread t2([&] { second = move_folder(*pool, b.id, a.id); });
        t1.join();
        t2.join();
        EXPECT_EQ(first.ok() + second.ok(), 1) << "exactly one of two crossing moves passes";
        // The moved folder has a path of 2 and the other a path of 1. Two refusals would give 2,
        // and a loop would run both paths to the cap of 64.
        EXPECT_EQ(folder_path(*pool, a.id)->size() + folder_path(*pool, b.id)->size(), 3u);
        ASSERT_TRUE(pool->execute("DELETE FROM folders").ok());
    }
}

TEST_F(Folders, DeleteRefusesNonEmptyUnlessRecursive)
{
    auto top = make(std::nullopt, "top");
    auto child = make(top, "child");
    auto other = make(std::nullopt, "other");
    put_take("in-top", "2024-01-01T00:00:00+00:00", "in-top.wav", top);
    put_take("in-child", "2024-01-01T00:00:01+00:00", "in-child.wav", child);
    put_take("elsewhere", "2024-01-01T00:00:02+00:00", "elsewhere.wav", other);
    ASSERT_TRUE(update_settings(*pool, [&](AppSettings& s) {
                    // The current folder is a descendant of the one deleted below, so clearing the
                    // setting has to consider the whole subtree and not just the id given.
                    s.current_folder_id = child;
                    return true;
                }).ok());
    app.clear_records();

    EXPECT_EQ(failure("delete_folder", {{"id", top}, {"recursive", false}}),
              "That category is not empty. Confirm deleting it and everything inside.");
    // Leaving the flag out is an error of its own and is not read as false.
    EXPECT_EQ(failure("delete_folder", {{"id", top}}), "command delete_folder missing required key recursive");
    EXPECT_EQ(failure("delete_folder", {{"id", "nope"}, {"recursive", true}}), "that category not found");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM folders"), 3);
    EXPECT_TRUE(data_changed().empty());

    EXPECT_EQ(json("delete_folder", {{"id", top}, {"recursive", true}}), Json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM folders"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM takes"), 1);
    EXPECT_FALSE(std::filesystem::exists(recordings / "in-top.wav"));
    EXPECT_FALSE(std::filesystem::exists(recordings / "in-child.wav"));
    EXPECT_TRUE(std::filesystem::exists(recordings / "elsewhere.wav"));
    EXPECT_FALSE(load_settings(*pool)->current_folder_id.has_value());
    // "settings" is announced as well because the deletion cleared the current folder; the later
    // deletion of an empty folder announces "folders" alone.
    EXPECT_EQ(data_changed(), (std::vector<std::string> {"folders", "settings"}));

    // An empty folder goes without `recursive`, and a current folder elsewhere stays.
    ASSERT_TRUE(update_settings(*pool, [&](AppSettings& s) {
                    s.current_folder_id = other;
                    return true;
                }).ok());
    auto empty = make(std::nullopt, "empty");
    app.clear_records();
    EXPECT_EQ(json("delete_folder", {{"id", empty}, {"recursive", false}}), Json(nullptr));
    EXPECT_EQ(load_settings(*pool)->current_folder_id, other);
    EXPECT_EQ(data_changed(), (std::vector<std::string> {"folders"}));
}

TEST_F(Folders, RecursiveDeleteEndsOnALoopedTree)
{
    auto a = make(std::nullopt, "a");
    auto b = make(a, "b");
    // A loop written by an older version that did not serialise moves.
    ASSERT_TRUE(pool->execute("UPDATE folders SET parent_id = ?1 WHERE id = ?2", {b, a}).ok());
    // Only two folders exist, so the walk goes round a and b until the cap of 64 ends it.
    EXPECT_EQ(json("folder_path", {{"id", a}}).size(), 64u);
    // The new folder is not part of the loop, yet the move is refused: the chain above a has no
    // top, so it runs into the depth limit.
    EXPECT_EQ(failure("move_folder", {{"id", make(std::nullopt, "c")}, {"parent", a}}),
              "A category cannot be moved inside itself.");
    // Returning at all is the point here: a descent that followed children without noticing
    // repeats would go round a and b forever.
    EXPECT_EQ(json("delete_folder", {{"id", a}, {"recursive", true}}), Json(nullptr));
}
