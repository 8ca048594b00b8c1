#include "engine/sync/plan.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/work_pool.h"
#include "engine/sync/collisions.h"
#include "engine/sync/own_crates.h"
#include "platform/directory.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <type_traits>
#include <unordered_map>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// What a walk could not see, in the order the walk met it.
struct WalkNotes {
    std::vector<UnreadableFolder> unreadable;
    std::vector<std::string> folder_links;

    void append(WalkNotes&& more) {
        std::move(more.unreadable.begin(), more.unreadable.end(), std::back_inserter(unreadable));
        std::move(more.folder_links.begin(), more.folder_links.end(),
                  std::back_inserter(folder_links));
    }
};

// A folder gone since its parent was listed holds nothing; one still there does.
void note_unreadable(const FolderNode& node, const platform::FolderFailure& failure,
                     WalkNotes& notes) {
    if (!failure.gone) {
        notes.unreadable.push_back({node.abs_path, failure.reason});
    }
}

struct WalkContext {
    std::int64_t min_size;
    WorkPool& pool; // walks sub-folders beside each other
};

// Below this depth a tree is split no further: its sub-folders are walked in turn.
constexpr int kSplitDepth = 8;

// Sub-folders are opened through their parent, so the depth of a tree is never bounded by how
// long its paths grow. Sub-folders may be walked on the pool's threads; each has notes of its
// own, joined in the listing's order, so the result is the same as walking them in turn.
void walk_into(FolderNode& node, const platform::OpenFolder& folder, const WalkContext& context,
               WalkNotes& notes, int depth) {
    // Only audio files need their size; the type comes from the listing itself.
    platform::FolderFailure failure;
    auto listed = folder.list([](std::string_view name) { return is_audio_file(name); }, &failure);
    if (!listed) {
        note_unreadable(node, failure, notes);
        return;
    }
    const std::int64_t min_size = context.min_size;
    struct Keyed {
        std::string key; // the lower-cased name
        platform::DirectoryEntry* entry;
    };
    std::vector<Keyed> order;
    order.reserve(listed->size());
    for (auto& e : *listed) {
        if (e.name.empty()) {
            logging::get("tolvane").warn("skipping a name that is not valid text in {}",
                                         node.abs_path);
            continue;
        }
        // Only what the walk keeps needs its place in the order.
        const bool kept = e.type == platform::EntryType::directory ||
                          (e.type == platform::EntryType::symlink && e.links_to_folder) ||
                          (e.type == platform::EntryType::regular_file && e.size &&
                           static_cast<std::int64_t>(*e.size) >= min_size);
        if (kept) {
            order.push_back({text::lower(e.name), &e});
        }
    }
    // Stable, so names equal without case keep their listing order.
    std::stable_sort(order.begin(), order.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

    // In the listing's order: a sub-folder's walk (an index into children) or a link's path.
    struct Step {
        std::size_t child = 0;
        std::string link;
    };
    std::vector<Step> steps;
    std::vector<const std::string*> child_names; // as listed, for opening each child
    for (const auto& [key, e] : order) {
        if (e->type == platform::EntryType::directory) {
            if (is_ignored_folder(e->name)) {
                continue;
            }
            FolderNode child;
            child.abs_path = paths::native.join(node.abs_path, e->name);
            node.children.push_back(std::move(child));
            child_names.push_back(&e->name);
            steps.push_back({node.children.size() - 1, {}});
        } else if (e->type == platform::EntryType::symlink && e->links_to_folder) {
            if (!is_ignored_folder(e->name)) {
                steps.push_back({0, paths::native.join(node.abs_path, e->name)});
            }
        } else if (e->type == platform::EntryType::regular_file && e->size &&
                   static_cast<std::int64_t>(*e->size) >= min_size) {
            // All share the folder's path, so the name order is the lower-cased path order.
            node.direct.push_back(paths::native.join(node.abs_path, e->name));
        }
    }
    if (node.children.empty()) {
        for (auto& step : steps) {
            notes.folder_links.push_back(std::move(step.link));
        }
        return;
    }

    // Every child exists now, so none moves while it is walked.
    std::vector<WalkNotes> child_notes(node.children.size());
    auto walk_child = [&folder, &context, depth](const std::string& name, FolderNode& child,
                                                 WalkNotes& into) {
        platform::FolderFailure failed;
        if (auto sub = folder.open_child(name, &failed)) {
            walk_into(child, *sub, context, into, depth + 1);
        } else {
            note_unreadable(child, failed, into);
        }
    };
    WorkPool::Group group;
    std::exception_ptr inline_failure;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const std::string& name = *child_names[i];
        FolderNode& child = node.children[i];
        WalkNotes& into = child_notes[i];
        if (depth < kSplitDepth && context.pool.wants_work()) {
            context.pool.run(
                group, [&walk_child, &name, &child, &into] { walk_child(name, child, into); });
            continue;
        }
        try {
            walk_child(name, child, into);
        } catch (...) {
            inline_failure = std::current_exception();
            break;
        }
    }
    // The queued walks use this frame: they end before it does, whatever happened here.
    context.pool.wait(group);
    if (inline_failure) {
        std::rethrow_exception(inline_failure);
    }
    for (auto& step : steps) {
        if (step.link.empty()) {
            notes.append(std::move(child_notes[step.child]));
        } else {
            notes.folder_links.push_back(std::move(step.link));
        }
    }
}

std::string false_level_note(const std::string& folder, const std::string& level) {
    return fmt::format("the name of the folder {} would show in Serato as a sub-crate level that "
                       "is not there (\"%%\" separates levels); its crates call it {}",
                       folder, level);
}

// Names the crates of `node` and below; answers whether it made any. A second folder giving a
// name already made adds its tracks to that crate (reported once the whole root is named). A
// node given as a const FolderNode has its paths copied into the plan; a FolderNode (a walk of
// the caller's own) has them moved.
template <typename Node>
bool name_into(Node& node, const std::vector<std::string>& base, WorkingPlan& plan,
               FolderMap& folders, Warnings* notes) {
    bool named = false;
    if (!base.empty() && !node.direct.empty()) {
        const std::string name = join_crate_name(base);
        if constexpr (std::is_const_v<Node>) {
            plan[name].insert(node.direct.begin(), node.direct.end());
        } else {
            plan[name].insert(std::make_move_iterator(node.direct.begin()),
                              std::make_move_iterator(node.direct.end()));
        }
        folders.insert_or_assign(paths::native.normalize(node.abs_path), name);
        named = true;
    }
    for (auto& child : node.children) {
        const std::string folder_name = paths::native.last_component(child.abs_path);
        std::vector<std::string> names = base;
        names.push_back(crate_level_name(folder_name));
        if (name_into(child, names, plan, folders, notes)) {
            named = true;
            if (notes && names.back() != folder_name) {
                notes->push_back(false_level_note(child.abs_path, names.back()));
            }
        }
    }
    return named;
}

std::string root_folder_name(std::string path) {
    while (!path.empty() && (path.back() == paths::native.separator() || path.back() == '/')) {
        path.pop_back();
    }
    return paths::native.last_component(path);
}

// Adds a root's crates; a name already planned takes the later root's files in its first place.
void add_all(WorkingPlan& into, WorkingPlan&& from) {
    for (auto& [name, files] : from) {
        into.insert_or_assign(name, std::move(files));
    }
}

std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

// Two folders of one root that give one crate name (one named with "%" beside one named with
// "%%") share that crate; the DJ is told which, so that neither folder's tracks look lost.
// Across roots the later root's folder takes the name, as it always has.
void report_shared_names(const WorkingPlan& plan, const FolderMap& folders, Warnings& notes) {
    std::unordered_map<std::string, std::vector<std::string>> folders_of;
    for (const auto& [folder, crate] : folders) {
        auto& list = folders_of[crate];
        if (std::find(list.begin(), list.end(), folder) == list.end()) {
            list.push_back(folder);
        }
    }
    for (const auto& [crate, files] : plan) {
        const auto it = folders_of.find(crate);
        if (it != folders_of.end() && it->second.size() >= 2) {
            notes.push_back(
                fmt::format("the folders {} give one crate name, {}; it holds the tracks of {}",
                            listed(it->second), crate, it->second.size() == 2 ? "both" : "all"));
        }
    }
}

void merge_sets(WorkingPlan& plan, const WorkingPlan& sets, const FolderMap& audio_folders,
                const Settings& cfg, BaseDecider* decider, Warnings* warnings) {
    std::unordered_map<std::string, std::vector<std::string>> by_folder_name;
    for (const auto& [folder, crate] : audio_folders) {
        by_folder_name[text::lower(paths::native.last_component(folder))].push_back(crate);
    }
    std::set<std::string> dropped;
    if (merge_sets_on_name_match(cfg)) {
        for (const auto& [sets_crate, files] : sets) {
            const auto parts = split_crate_name(sets_crate);
            if (parts.size() < 2) {
                continue; // the Sets root's own crate never merges
            }
            auto it = by_folder_name.find(text::lower(parts.back()));
            if (it == by_folder_name.end()) {
                continue;
            }
            for (const auto& target : it->second) {
                if (target == sets_crate) {
                    continue;
                }
                if (decider && !decider->confirm_merge_drop(sets_crate, target)) {
                    continue;
                }
                if (FileSet* target_files = plan.find(target)) {
                    target_files->insert(files.begin(), files.end());
                    dropped.insert(sets_crate);
                }
            }
        }
    }
    for (const auto& [sets_crate, files] : sets) {
        if (!dropped.count(sets_crate)) {
            plan.insert_or_assign(sets_crate, files);
        }
    }
    if (warnings && !dropped.empty()) {
        warnings->push_back(
            fmt::format("merged and dropped {} Sets crate(s) on name match", dropped.size()));
    }
}

void apply_renames(WorkingPlan& plan, FolderMap& folders, const RenameMap& renames) {
    for (const auto& [old_name, new_name] : renames) {
        FileSet* files = plan.find(old_name);
        if (files == nullptr || new_name.empty() || new_name == old_name) {
            continue;
        }
        // The map comes from state.json: a damaged or edited entry must not name a file
        // outside the Subcrates folder.
        if (!paths::is_valid_file_name(crate_file_name(new_name))) {
            logging::get("tolvane").warn("remembered rename of crate {} to \"{}\" ignored: not "
                                         "a valid crate name",
                                         old_name, new_name);
            continue;
        }
        FileSet moved = std::move(*files);
        plan.erase(old_name);
        plan.insert_or_assign(new_name, std::move(moved));
        for (auto& [folder, crate] : folders) {
            if (crate == old_name) {
                crate = new_name;
            }
        }
    }
}

template <typename Pairs>
Pairs sorted(Pairs items) {
    std::sort(items.begin(), items.end());
    return items;
}

} // namespace

FolderNode walk_folders(const std::string& root, std::int64_t min_size,
                        std::vector<UnreadableFolder>* unreadable,
                        std::vector<std::string>* folder_links) {
    FolderNode node;
    node.abs_path = root;
    WalkNotes notes;
    platform::FolderFailure failure;
    if (auto folder = platform::OpenFolder::open(root, &failure)) {
        walk_into(node, *folder, {min_size, WorkPool::shared()}, notes, 0);
    } else {
        note_unreadable(node, failure, notes);
    }
    if (unreadable != nullptr) {
        std::move(notes.unreadable.begin(), notes.unreadable.end(),
                  std::back_inserter(*unreadable));
    }
    if (folder_links != nullptr) {
        std::move(notes.folder_links.begin(), notes.folder_links.end(),
                  std::back_inserter(*folder_links));
    }
    return node;
}

namespace {

template <typename Node>
std::pair<WorkingPlan, FolderMap> assign_names(Node& node, bool root_as_crate,
                                               const std::vector<std::string>& parents,
                                               Warnings* notes) {
    WorkingPlan plan;
    FolderMap folders;
    const std::string root_name = root_as_crate ? root_folder_name(node.abs_path) : "";
    const std::vector<std::string> base =
        root_as_crate ? std::vector<std::string>{crate_level_name(root_name)} : parents;
    if (name_into(node, base, plan, folders, notes) && notes && root_as_crate &&
        base.front() != root_name) {
        notes->push_back(false_level_note(node.abs_path, base.front()));
    }
    return {std::move(plan), std::move(folders)};
}

} // namespace

std::pair<WorkingPlan, FolderMap> assign_crate_names(const FolderNode& node, bool root_as_crate,
                                                     const std::vector<std::string>& parents,
                                                     Warnings* notes) {
    return assign_names(node, root_as_crate, parents, notes);
}

std::pair<WorkingPlan, FolderMap> assign_crate_names(FolderNode&& node, bool root_as_crate,
                                                     const std::vector<std::string>& parents,
                                                     Warnings* notes) {
    return assign_names(node, root_as_crate, parents, notes);
}

namespace {

// The track path of an already normalised file under an already normalised music root.
std::string serato_path_of_normal(std::string path, const std::string& root,
                                  const paths::PathRules& rules) {
    // Only Windows separates with a backslash; elsewhere it is part of a name (AC\DC).
    auto as_track_path = [&rules](std::string p) {
        if (rules.windows()) {
            std::replace(p.begin(), p.end(), '\\', '/');
        }
        return p;
    };
    if (root.empty()) {
        return as_track_path(std::move(path));
    }
    std::optional<std::string> rel;
    // A byte-equal prefix is the common case; the components then match without case too.
    const bool root_ends_in_sep = !root.empty() && root.back() == rules.separator();
    if (path.size() > root.size() + (root_ends_in_sep ? 0 : 1) &&
        path.compare(0, root.size(), root) == 0 &&
        (root_ends_in_sep || path[root.size()] == rules.separator())) {
        rel = path.substr(root.size() + (root_ends_in_sep ? 0 : 1));
    } else {
        rel = rules.relative(path, root);
    }
    if (rel && rel->rfind("..", 0) != 0 && !rules.is_absolute(*rel)) {
        return as_track_path(std::move(*rel));
    }
    return as_track_path(std::move(path));
}

bool root_is_present(const Root& root) {
    std::error_code ec;
    return !root.path.empty() && fs::is_directory(paths::to_fs(root.path), ec);
}

} // namespace

std::string to_serato_path(const std::string& file, const std::string& music_root,
                           const paths::PathRules& rules) {
    return serato_path_of_normal(rules.normalize(file),
                                 music_root.empty() ? "" : rules.normalize(music_root), rules);
}

CratePlan convert_plan(const WorkingPlan& plan, const std::string& music_root) {
    CratePlan out;
    const std::string root = music_root.empty() ? "" : paths::native.normalize(music_root);
    for (const auto& [name, files] : plan) {
        std::vector<std::string> tracks;
        tracks.reserve(files.size());
        for (const auto& f : files) {
            tracks.push_back(
                serato_path_of_normal(paths::native.normalize(f), root, paths::native));
        }
        std::sort(tracks.begin(), tracks.end());
        tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
        out.insert_or_assign(name, std::move(tracks));
    }
    return out;
}

std::string serato_music_root(const std::string& subcrates, const paths::PathRules& rules,
                              const FileSystemLookup& file_system) {
    if (subcrates.empty()) {
        return "";
    }
    const std::string folder = rules.normalize(subcrates);
    if (rules.windows() || !rules.is_absolute(folder)) {
        return rules.root(folder);
    }
    // A library not made yet counts from its nearest folder that exists.
    std::string top = folder;
    std::optional<std::uint64_t> id = file_system(top);
    while (!id && top != "/") {
        top = rules.parent(top);
        id = file_system(top);
    }
    if (!id) {
        return "/";
    }
    while (top != "/") {
        const std::string up = rules.parent(top);
        if (file_system(up) != id) {
            break; // `top` is where this file system is mounted
        }
        top = up;
    }
    return top;
}

std::vector<std::string> missing_roots(const Settings& cfg) {
    std::vector<std::string> missing;
    for (const auto& root : roots(cfg)) {
        if (!root_is_present(root)) {
            missing.push_back(root.path);
        }
    }
    return missing;
}

std::vector<std::string> emptied_roots(const Settings& cfg, const CratePlan& plan,
                                       const std::vector<std::string>& manifest,
                                       const ExistingCrates& existing) {
    std::set<std::string> planned;
    for (const auto& [name, tracks] : plan) {
        planned.insert(crate_file_name(name));
    }
    std::vector<const std::vector<std::string>*> stale;
    for (const auto& file : manifest) {
        if (planned.count(file) == 0) {
            if (const auto* tracks = existing.find(file)) {
                stale.push_back(tracks);
            }
        }
    }
    std::vector<std::string> emptied;
    if (stale.empty()) {
        return emptied; // nothing a folder held would be deleted
    }
    const std::string music_root = serato_music_root(serato_subcrates(cfg));
    // Track paths are compared as Serato stores them; Windows names ignore letter case.
    auto comparable = [](std::string path) {
        return paths::native.windows() ? text::lower(path) : path;
    };
    for (const auto& root : roots(cfg)) {
        if (!root_is_present(root)) {
            continue;
        }
        const auto listed =
            platform::list_directory(root.path, [](std::string_view) { return false; });
        if (!listed || !listed->empty()) {
            continue;
        }
        std::string inside = comparable(to_serato_path(root.path, music_root));
        if (!inside.empty() && inside.back() != '/') {
            inside += '/';
        }
        const bool held_crates = std::any_of(stale.begin(), stale.end(), [&](const auto* tracks) {
            return std::any_of(tracks->begin(), tracks->end(), [&](const std::string& track) {
                return comparable(track).rfind(inside, 0) == 0;
            });
        });
        if (held_crates) {
            emptied.push_back(root.path);
        }
    }
    return emptied;
}

BuiltPlan build_plan_from_roots(const Settings& cfg, BaseDecider* decider, Warnings* warnings,
                                RenameMap* rename_map) {
    const std::string music_root = serato_music_root(serato_subcrates(cfg));
    const std::int64_t min_size = min_file_size(cfg);
    WorkingPlan audio, sets;
    FolderMap audio_folders;
    Warnings naming_notes, shared_notes;
    BuiltPlan built;
    built.missing_roots = missing_roots(cfg);
    for (const auto& missing : built.missing_roots) {
        const std::string message =
            "music folder not found: " + missing + " (its crates are kept until it is back)";
        logging::get("tolvane").warn(message);
        if (warnings) {
            warnings->push_back(message);
        }
    }
    for (const auto& root : roots(cfg)) {
        if (!root_is_present(root)) {
            continue;
        }
        auto [plan, folders] = assign_crate_names(
            walk_folders(root.path, min_size, &built.unreadable_folders, &built.folder_links),
            root.as_crate, {}, &naming_notes);
        report_shared_names(plan, folders, shared_notes);
        if (root.as_crate) {
            add_all(sets, std::move(plan));
        } else {
            add_all(audio, std::move(plan));
            for (auto& [folder, crate] : folders) {
                audio_folders.insert_or_assign(folder, crate);
            }
        }
    }
    for (const auto* notes : {&naming_notes, &shared_notes}) {
        for (const auto& note : *notes) {
            logging::get("tolvane").warn(note);
            if (warnings) {
                warnings->push_back(note);
            }
        }
    }
    for (const auto& folder : built.unreadable_folders) {
        const std::string message = "cannot read the music folder " + folder.path + ": " +
                                    folder.reason + " (its crates are kept until it can be read)";
        logging::get("tolvane").warn(message);
        if (warnings) {
            warnings->push_back(message);
        }
    }
    for (const auto& link : built.folder_links) {
        const std::string message = "not followed: symbolic link " + link +
                                    " (the crates of the folder it replaced are kept)";
        logging::get("tolvane").warn(message);
        if (warnings) {
            warnings->push_back(message);
        }
    }
    WorkingPlan plan = std::move(audio);
    if (!sets.empty()) {
        merge_sets(plan, sets, audio_folders, cfg, decider, warnings);
    }
    if (rename_map && !rename_map->empty()) {
        apply_renames(plan, audio_folders, *rename_map);
    }
    resolve_case_collisions(plan, audio_folders, decider, warnings, rename_map);
    built.plan = convert_plan(plan, music_root);
    built.music_root = music_root;
    return built;
}

PlanReport plan_report(const CratePlan& plan, const ExistingCrates& existing,
                       const std::vector<std::string>& manifest, bool keep_stale, bool clean) {
    PlanReport report;
    // A crate whose file the folder holds under another letter case is that file: it is updated
    // (renamed to the planned case), and a manifest entry naming it is not stale.
    const CrateFileNames on_disk = stored_names(existing);
    const CrateFileNames managed = managed_names(manifest, existing.ignores_case);
    CrateFileNames planned_files(existing.ignores_case);
    for (const auto& [name, tracks] : plan) {
        const std::string file = crate_file_name(name);
        planned_files.add(file);
        const int count = static_cast<int>(tracks.size());
        const std::string* stored_name = on_disk.find(file);
        if (stored_name == nullptr) {
            report.create.emplace_back(file, count);
        } else if (!clean && is_own_crate(existing, managed, *stored_name)) {
            report.own.push_back({file, count, ""});
        } else if (*stored_name == file && same_crate_content(existing.at(file), tracks)) {
            report.skip.emplace_back(file, count);
        } else {
            report.update.emplace_back(file, count);
        }
    }
    for (const auto& file : manifest) {
        if (planned_files.find(file) == nullptr) {
            if (!keep_stale) {
                report.delete_.push_back(file);
            } else if (on_disk.find(file) != nullptr) {
                report.kept.emplace_back(file, "");
            }
        }
    }
    if (clean && !keep_stale) {
        CrateFileNames listed = managed_names(report.delete_, existing.ignores_case);
        for (const auto& [file, tracks] : existing) {
            if (existing.is_file(file) && planned_files.find(file) == nullptr &&
                listed.find(file) == nullptr) {
                report.delete_.push_back(file);
                listed.add(file);
            }
        }
    }
    return report;
}

std::string format_report(const PlanReport& report, const CratePlan& plan) {
    std::string out = "=== TOLVANE BOT SYNC PLAN ===";
    for (const auto& [file, count] : sorted(report.create)) {
        out += fmt::format("\n[CREATE] {} ({} tracks)", file, count);
    }
    for (const auto& [file, count] : sorted(report.update)) {
        out += fmt::format("\n[UPDATE] {} ({} tracks)", file, count);
    }
    for (const auto& file : sorted(report.delete_)) {
        out += fmt::format("\n[DELETE] {}", file);
    }
    std::vector<OwnCrate> own_crates = report.own;
    std::sort(own_crates.begin(), own_crates.end(),
              [](const OwnCrate& a, const OwnCrate& b) { return a.file < b.file; });
    for (const auto& own : own_crates) {
        out += fmt::format("\n[KEEP]   {} (your own crate{}{})", own.file,
                           own.folder.empty() ? "" : ", not replaced by ", own.folder);
    }
    // Kept crates are counted, not named: a large library would list them all on every run.
    if (const auto kept = report.skip.size(); kept > 0) {
        out += fmt::format("\n[SKIP]   {} {} unchanged", kept, kept == 1 ? "crate" : "crates");
    }
    out += fmt::format("\nTotal crates: {}", plan.size());
    return out;
}

} // namespace tolvane
