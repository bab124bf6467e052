// Folders ("categories" in the interface): nested folders that hold takes, their listing, creation,
// renaming, moving and deletion. Changes of the folder tree are serialised within the process so that
// two moves cannot make a loop; every walk up the tree stops after 64 levels.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/mod.h"

namespace qv {
using Json = nlohmann::ordered_json;
}

namespace qv::db {

struct Folder {
    std::string id;
    std::optional<std::string> parent_id;
    std::string name;
    std::int64_t position {0};
    std::int64_t folder_count {0};  // direct sub-folders
    std::int64_t take_count {0};    // takes directly inside
    std::string created_at;
    std::string updated_at;
};

inline constexpr int max_folder_depth = 64;

Result<Folder> read_folder_row(const Row& row);
Result<std::vector<Folder>> collect_folder_rows(const std::vector<Row>& rows);
Json folder_to_json(const Folder& folder);
Json folders_to_json(const std::vector<Folder>& folders);

// The name trimmed of white space; empty: "New category" / "新分类".
std::string folder_display_name(std::string_view name);

// NotFound "that category" / "这个分类" when there is no such folder.
Result<Folder> get_folder(Pool& pool, std::string_view id);
Result<std::vector<Folder>> list_folders(Pool& pool, const std::optional<std::string>& parent);
Result<std::vector<Folder>> all_folders(Pool& pool);
// From the outermost ancestor reached (at most 64 levels) down to the folder; empty for none.
Result<std::vector<Folder>> folder_path(Pool& pool, const std::optional<std::string>& id);
Result<Folder> create_folder(Pool& pool, const std::optional<std::string>& parent, std::string_view name);
Result<Folder> rename_folder(Pool& pool, std::string_view id, std::string_view name);
// Refuses a move into the folder itself, below it, or deeper than 64 levels.
Result<Folder> move_folder(Pool& pool, std::string_view id, const std::optional<std::string>& parent);
// Deletes the folder, its sub-folders and all their takes, then their recording files. Without
// `recursive` a folder holding anything is refused.
Result<void> delete_folder_tree(Pool& pool, const std::filesystem::path& recordings_dir, std::string_view id,
                                bool recursive);
// Clears `currentFolderId` when it names a folder that no longer exists; returns whether it did.
Result<bool> clear_missing_current_folder(Pool& pool);

}  // namespace qv::db
