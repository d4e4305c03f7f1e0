/*
 * Checks which folders a file library offers, what it stores about access, and how long the ids it
 * hands out are good for. Allowing a peer turns on the home folder, added folders become further
 * roots, and ids are made for entries below a root and resolved later. A library that persists
 * writes peers, pins and folder bookmarks to the fake defaults, which outlive it, so a second
 * library built on them stands for a restart. Changes of access or folders make earlier ids
 * expire, so the tests take an id after the last such change.
 */
#include "files/library/file_library.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "files/library/folder_bookmark.hpp"
#include "tests/files/file_library_fixture.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;
using testing::pin;
using testing::expired;
using namespace orvia::testing;


// There is no SetUp: each test builds its own library, often after it has put stored values into
// the defaults that the library reads when it is made.
class FileLibraryTest : public ::testing::Test, public FileLibraryFixture {
protected:
    // Folders "f0" … "f<n-1>" beside the home folder.
    std::vector<fs::path> makeFolders(int count, const std::string& prefix = "f") {
        // Calling this twice with the same prefix gives the same folders again, since creating one
        // that exists does nothing. A different prefix gives new ones.
        std::vector<fs::path> result;
        for (int i = 0; i < count; ++i) {
            result.push_back(folder.path() / (prefix + std::to_string(i)));
            fs::create_directories(result.back());
        }
        return result;
    }
    // An item id of `path`, found by listing its folder.
    Uuid idOf(FileLibrary& library, const fs::path& path) {
        const auto root = library.roots();
        // Takes the first root that contains the path, so a folder inside two roots is named by
        // the earlier one. A path in none throws, which also happens when no peer was allowed and
        // the path is in the home folder.
        for (const auto& candidate : root) {
            if (!RemoteFileScanner::contains(path, candidate.url)) continue;
            return library.item(library.scanner().entry(path, candidate.url)).id;
        }
        throw std::runtime_error("not in a root");
    }
    std::vector<std::string> folderPaths(const FileLibrary& library) {
        std::vector<std::string> paths;
        for (const auto& f : library.folders()) paths.push_back(f.url.string());
        return paths;
    }
};

TEST_F(FileLibraryTest, ALibraryThatDoesNotPersistTouchesNoDefaultsAndNeverOffersTheHomeFolder) {
    // Stored before the library is made, to show that a library that does not persist does not
    // read it either.
    defaults->setValue(FileLibrary::peersKey, nlohmann::json::array({pin}));
    auto library = makeLibrary(false);
    EXPECT_TRUE(library->allowedPeers().empty());
    library->allowPeer("bb22");
    EXPECT_EQ(library->allowedPeers(), std::set<std::string>{"bb22"});
    EXPECT_FALSE(library->homeEnabled());
    // A peer is allowed by now, yet the home folder is no root; only the folder added next becomes
    // one.
    EXPECT_TRUE(library->roots().empty());
    library->addFolders(makeFolders(1));
    EXPECT_EQ(library->roots().size(), 1u);
    // The stored list still holds the old pin and not the new one, so nothing was written over it.
    EXPECT_EQ(defaults->value(FileLibrary::peersKey), nlohmann::json::array({pin}));
    EXPECT_FALSE(defaults->value(FileLibrary::foldersKey));
}

TEST_F(FileLibraryTest, AccessPinsAndFoldersSurviveARestart) {
    const auto added = makeFolders(2);
    fs::create_directories(home / "Documents" / "Taxes");
    {
        auto library = makeLibrary();
        EXPECT_FALSE(library->homeEnabled());
        library->allowPeer(pin);
        EXPECT_TRUE(library->homeEnabled());
        library->addFolders(added);
        // Needs the peer allowed above, because the pinned folder lies in the home folder and gets
        // its id from that root.
        setPinned(*library, idOf(*library, home / "Documents" / "Taxes"), true);
    }
    // The first library is gone at this point, so what this one knows comes from the defaults.
    auto library = makeLibrary();
    EXPECT_EQ(library->allowedPeers(), std::set<std::string>{pin});
    EXPECT_TRUE(library->homeEnabled());
    EXPECT_EQ(folderPaths(*library), (std::vector<std::string>{added[0].string(), added[1].string()}));
    EXPECT_EQ(library->pinnedPaths(), std::vector<std::string>{(home / "Documents" / "Taxes").string()});
    EXPECT_EQ(library->roots().front().url, home);

    library->revokePeer(pin);
    EXPECT_FALSE(library->homeEnabled());
    // Revoking the last peer leaves an empty list in the defaults, while turning off, below,
    // removes the value itself. Added folders stay in both cases.
    EXPECT_EQ(defaults->value(FileLibrary::peersKey), nlohmann::json::array());
    library->allowPeer(pin);
    library->turnOff();
    EXPECT_FALSE(defaults->value(FileLibrary::peersKey));
    EXPECT_EQ(library->folders().size(), 2u);
}

TEST_F(FileLibraryTest, StoredValuesOfTheWrongTypeAreIgnored) {
    // A bookmark that would load on its own. It shows that one wrong entry discards the whole list
    // and not just itself.
    const auto good = base64::encode(folder_bookmark::create(makeFolders(1)[0]));
    struct Case {
        const char* name;
        nlohmann::json peers, pins, folders;
    };
    const std::vector<Case> cases = {
        {"scalars", "aa11", 12, "x"},
        {"arrays with one stranger", nlohmann::json::array({pin, 3}), nlohmann::json::array({"/a", nullptr}),
         nlohmann::json::array({good, 1})},
        {"a folder entry that is not base64", nlohmann::json::object(), nlohmann::json::array({true}),
         nlohmann::json::array({good, "not base64!"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->setValue(FileLibrary::peersKey, c.peers);
        defaults->setValue(FileLibrary::pinnedKey, c.pins);
        defaults->setValue(FileLibrary::foldersKey, c.folders);
        auto library = makeLibrary();
        EXPECT_TRUE(library->allowedPeers().empty());
        EXPECT_TRUE(library->pinnedPaths().empty());
        EXPECT_TRUE(library->folders().empty());
        EXPECT_FALSE(library->notice());
        // Loading also writes the folder list back, so the unusable value is replaced by an empty
        // one. No notice is shown for it, unlike for a bookmark whose folder has changed.
        EXPECT_EQ(defaults->value(FileLibrary::foldersKey), nlohmann::json::array());
    }
}

TEST_F(FileLibraryTest, AStoredFolderIsLoadedOnlyWhileItIsTheSameFolderThatCouldBeAdded) {
    constexpr const char* needsAccess = "A folder needs access again. Remove it and add it again.";
    // A folder that stays as it is. It has to load in each case, so one lost folder does not take
    // the others with it.
    const auto kept = makeFolders(1, "kept")[0];
    const auto keptBookmark = base64::encode(folder_bookmark::create(kept));
    // A hidden folder and, below, a plain file, to which the cases point their links.
    makeFile(home / ".ssh" / "id_ed25519", "secret");
    makeFile(folder.path() / "file.txt");

    // Each case makes a folder, bookmarks it as adding it would, then changes
    // what is at its path.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const auto replaceWithLink = [](const fs::path& target) {
        // Holds its own copy of the target, since it is called long after replaceWithLink has
        // returned.
        return [target](const fs::path& path) {
            fs::remove_all(path);
            fs::create_directory_symlink(target, path);
        };
    };
    const std::vector<Case> cases = {
        {"gone", [](const fs::path& path) { fs::remove_all(path); }},
        {"now a link to the file system root", replaceWithLink("/")},
        {"now a link to a hidden folder", replaceWithLink(home / ".ssh")},
        {"now a link to a file", replaceWithLink(folder.path() / "file.txt")},
        {"now a file",
         [](const fs::path& path) {
             fs::remove_all(path);
             makeFile(path);
         }},
        {"replaced by another folder",
         [this](const fs::path& path) {
             // The old one is kept elsewhere, so that its inode is not reused.
             fs::rename(path, folder.path() / ("old " + path.filename().string()));
             fs::create_directory(path);
         }},
        {"reached through a link on its way",
         [this](const fs::path& path) {
             // The same folder, but the folder above it is now a link.
             const auto parent = path.parent_path();
             fs::rename(parent, folder.path() / ("moved " + parent.filename().string()));
             fs::create_directory_symlink(folder.path() / ("moved " + parent.filename().string()), parent);
         }},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a parent folder of its own, as the last one moves the parent away and
        // puts a link in its place.
        const auto shared = folder.path() / ("case " + std::to_string(number++)) / "Shared";
        fs::create_directories(shared);
        // Made before the change, so the bookmark stands for the folder as it was when it could
        // still be added.
        const auto bookmark = base64::encode(folder_bookmark::create(shared));
        c.change(shared);
        defaults->setValue(FileLibrary::foldersKey, nlohmann::json::array({keptBookmark, bookmark}));
        auto library = makeLibrary();
        EXPECT_EQ(library->notice(), needsAccess);
        EXPECT_EQ(folderPaths(*library), std::vector<std::string>{kept.string()});
        // Left out of the stored list too, never bookmarked anew.
        EXPECT_EQ(defaults->value(FileLibrary::foldersKey), nlohmann::json::array({keptBookmark}));
    }

    // Bookmarks that adding would never have made: of the file system's root,
    // of a folder whose path is not UTF-8, beyond ten folders; and one folder
    // twice, which is loaded once, without a notice.
    const auto latin1 = folder.path() / std::string("Fotos-M\xe4rz");
    fs::create_directories(latin1);
    for (const auto& bookmark : {folder_bookmark::create("/"), folder_bookmark::create(latin1)}) {
        defaults->setValue(FileLibrary::foldersKey, nlohmann::json::array({keptBookmark, base64::encode(bookmark)}));
        auto library = makeLibrary();
        EXPECT_EQ(library->notice(), needsAccess);
        EXPECT_EQ(folderPaths(*library), std::vector<std::string>{kept.string()});
    }
    auto stored = nlohmann::json::array({keptBookmark, keptBookmark});
    // Eleven entries, but the first two are the same folder: one kept folder and nine new ones
    // make exactly the ten allowed.
    for (const auto& path : makeFolders(9)) stored.push_back(base64::encode(folder_bookmark::create(path)));
    defaults->setValue(FileLibrary::foldersKey, stored);
    EXPECT_EQ(makeLibrary()->folders().size(), 10u);
    EXPECT_FALSE(makeLibrary()->notice());
    // The eleventh different folder. The first ten still load, and the one left out is reported by
    // the notice.
    stored.push_back(base64::encode(folder_bookmark::create(makeFolders(1, "eleventh")[0])));
    defaults->setValue(FileLibrary::foldersKey, stored);
    auto library = makeLibrary();
    EXPECT_EQ(library->folders().size(), 10u);
    EXPECT_EQ(library->notice(), needsAccess);

    // Adding nothing is allowed and clears the notice.
    library->addFolders({});
    EXPECT_FALSE(library->notice());
}

TEST_F(FileLibraryTest, AHomeFolderThatCannotBeSharedIsNeverOffered) {
    std::vector<std::string> logged;
    // Collects the library's own log messages. The earlier sink is put back at the end, because
    // this one writes to a local vector that is gone after the test.
    const auto previous = setLogSink([&](const LogRecord& record) {
        if (record.category == "FileLibrary") logged.emplace_back(record.message);
    });
    const auto added = makeFolders(1)[0];
    fs::create_directory_symlink("/", folder.path() / "root-link");
    struct Case {
        const char* name;
        std::optional<fs::path> home;
    };
    const std::vector<Case> cases = {
        {"no home folder", std::nullopt},
        {"the file system root", fs::path("/")},
        {"the file system root, spelled otherwise", fs::path("//.")},
        {"a link to the file system root", folder.path() / "root-link"},
        {"a home folder that does not exist", folder.path() / "nonexistent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        // With a peer already stored, the library would turn on the home folder as soon as it is
        // made, so loading is tested as well as the call below.
        defaults->setValue(FileLibrary::peersKey, nlohmann::json::array({pin}));
        // Written with "this" because the new variable hides the method of the same name.
        auto services = this->services();
        services.home = c.home;
        FileLibrary library(services, true);
        EXPECT_FALSE(library.homeEnabled());
        // Allowing the peer again must not turn on the home folder either, although the peer
        // itself is accepted.
        library.allowPeer(pin);
        library.addFolders({added});
        EXPECT_FALSE(library.homeEnabled());
        EXPECT_EQ(library.allowedPeers(), std::set<std::string>{pin});
        EXPECT_EQ(folderPaths(library), std::vector<std::string>{added.string()});
        // The added folder is the only root. From the second case on it is also loaded from the
        // defaults, and adding it again makes no second entry.
        EXPECT_EQ(library.roots().size(), 1u);
        EXPECT_EQ(namesOf(topFolders(library)), std::vector<std::string>{"f0"});
        // One message for each library, although both loading and allowing the peer could turn on
        // the home folder.
        EXPECT_EQ(logged.size(), 1u);
    }
    setLogSink(previous);
}

TEST_F(FileLibraryTest, AddingFoldersIsAllOrNothing) {
    auto library = makeLibrary();
    const auto eight = makeFolders(8);
    library->addFolders(eight);
    const auto three = makeFolders(3, "g");
    // Eight and three are eleven, even when one of the three is there already.
    EXPECT_EQ(errorText([&] { library->addFolders({three[0], three[1], eight[0]}); }),
              "Choose up to 10 available folders.");
    EXPECT_EQ(library->folders().size(), 8u);

    makeFile(folder.path() / "file.txt");
    // Points to a folder that could be added itself, so it is refused for being a link.
    fs::create_directory_symlink(three[0], folder.path() / "link");
    const auto latin1 = folder.path() / std::string("Fotos-M\xe4rz");
    fs::create_directories(latin1 / "Album");
    struct Case {
        const char* name;
        std::vector<fs::path> urls;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a link beside a folder", {three[0], folder.path() / "link"},
         "Choose a document folder, such as Downloads or Documents."},
        {"a file", {folder.path() / "file.txt"}, "Choose a document folder, such as Downloads or Documents."},
        {"the file system root", {"/"}, "Choose a document folder, such as Downloads or Documents."},
        {"a relative path", {"relative"}, "Choose a document folder, such as Downloads or Documents."},
        // Its name, and every item's location below it, could not reach the
        // phone: nothing in it could be opened.
        {"a folder whose name is not UTF-8", {latin1}, "Choose a document folder, such as Downloads or Documents."},
        {"a folder inside one whose name is not UTF-8", {latin1 / "Album"},
         "Choose a document folder, such as Downloads or Documents."},
        {"a missing folder", {folder.path() / "missing"}, std::system_error(ENOENT, std::generic_category()).what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with no folders and reads none from the defaults. The eight stored above would
        // otherwise count towards the limit.
        auto fresh = makeLibrary(false);
        EXPECT_EQ(errorText([&] { fresh->addFolders(c.urls); }), c.expected);
        // In the first case the folder before the link is a good one, and still it is not added.
        EXPECT_TRUE(fresh->folders().empty());
    }
}

TEST_F(FileLibraryTest, AddedFoldersAreKeptResolvedAndAddedOnce) {
    const auto real = folder.path() / "real";
    fs::create_directories(real / "Projects");
    fs::create_directory_symlink(real, folder.path() / "linked");
    auto library = makeLibrary();
    library->allowPeer(pin);
    // The link is on the way to the folder, not the folder itself, so this is accepted, and the
    // path is stored with the link and the final dot resolved.
    library->addFolders({folder.path() / "linked" / "Projects" / "."});
    EXPECT_EQ(folderPaths(*library), std::vector<std::string>{(real / "Projects").string()});

    makeFile(real / "Projects" / "plan.txt");
    const auto id = idOf(*library, real / "Projects" / "plan.txt");
    // The same folder again, by either path: no second entry, but new ids.
    library->addFolders({real / "Projects", folder.path() / "linked" / "Projects"});
    EXPECT_EQ(library->folders().size(), 1u);
    // Adding folders expires the ids even when the list of folders stays the same.
    EXPECT_EQ(errorText([&] { resolve(*library, id); }), expired);
}

TEST_F(FileLibraryTest, EveryChangeOfAccessOrFoldersInvalidatesTheIdsAndNothingElseDoes) {
    auto library = makeLibrary();
    library->allowPeer(pin);
    makeFile(home / "Documents" / "a.txt");
    const auto folders = makeFolders(1);
    int changes = 0;
    library->setOnChange([&] { ++changes; });

    // The order counts: removing a folder takes the one that the case before it added. Two cases
    // change nothing in what is allowed, a pin allowed already and one never allowed, and they
    // expire the ids all the same.
    const std::vector<std::pair<const char*, std::function<void()>>> resets = {
        {"allowing a pin already allowed", [&] { library->allowPeer(pin); }},
        {"adding a folder", [&] { library->addFolders(folders); }},
        {"removing a folder", [&] { library->removeFolder(library->folders().front().id); }},
        {"revoking another pin", [&] { library->revokePeer("other"); }},
        {"an id reset", [&] { library->resetIDs(); }},
    };
    for (const auto& [name, operation] : resets) {
        SCOPED_TRACE(name);
        // Puts the access back for the next case. It expires ids itself, so the id has to be taken
        // after it.
        library->allowPeer(pin);
        const auto id = idOf(*library, home / "Documents" / "a.txt");
        EXPECT_EQ(resolve(*library, id).first, home / "Documents" / "a.txt");
        operation();
        EXPECT_EQ(errorText([&] { resolve(*library, id); }), expired);
    }
    // The loop makes ten calls, five to allow the peer and five operations. The bound is lower, so
    // it does not fix an exact number of notifications.
    EXPECT_GE(changes, 8);

    library->allowPeer(pin);
    const auto id = idOf(*library, home / "Documents" / "a.txt");
    EXPECT_EQ(idOf(*library, home / "Documents" / "a.txt"), id);  // found again: the same id
    // Neither an unknown folder id nor a change of pins touches access, so the id taken above
    // still resolves.
    library->removeFolder(Uuid::random());
    setPinned(*library, idOf(*library, home / "Documents"), true);
    EXPECT_NO_THROW(resolve(*library, id));
    // After turning the personal folder off its items have no root.
    library->turnOff();
    // The entry names the home folder as its root, and that is no longer one, so no id is made for
    // it.
    EXPECT_EQ(errorText([&] { library->item(RemoteFileScanner::Entry{home / "x", home}); }),
              "Folder access changed. Search again.");
}

TEST_F(FileLibraryTest, AnIdIsCheckedAgainWhenItIsUsed) {
    auto library = makeLibrary();
    library->allowPeer(pin);
    makeFile(home / "Documents" / "a.txt");
    const auto id = idOf(*library, home / "Documents" / "a.txt");
    fs::remove(home / "Documents" / "a.txt");
    // The path is the same as when the id was made, but it now leads out of the home folder.
    // Resolving looks at the disk again and refuses it.
    fs::create_symlink("/etc/passwd", home / "Documents" / "a.txt");
    EXPECT_EQ(errorText([&] { resolve(*library, id); }), "This file is outside your available folders.");
    EXPECT_EQ(errorText([&] { resolve(*library, Uuid::random()); }), expired);
}

TEST_F(FileLibraryTest, AtMost4096IdsAreHandedOut) {
    auto library = makeLibrary();
    library->allowPeer(pin);
    // The entries are made by hand, without files on disk, so only the count of ids matters here.
    // Numbers 0 to 4095 fill it.
    for (int i = 0; i < 4096; ++i) library->item(RemoteFileScanner::Entry{home / std::to_string(i), home});
    // A path that has an id gets the same one back, which takes no new place even when all are in
    // use.
    EXPECT_NO_THROW(library->item(RemoteFileScanner::Entry{home / "0", home}));
    EXPECT_EQ(errorText([&] { library->item(RemoteFileScanner::Entry{home / "4096", home}); }),
              "Reconnect to refresh your file library.");
}

TEST_F(FileLibraryTest, PinsAreFoldersUpToTwelve) {
    auto library = makeLibrary();
    library->allowPeer(pin);
    std::vector<Uuid> ids;
    // One folder more than may be pinned.
    for (int i = 0; i < 13; ++i) {
        const auto folder = home / "Documents" / std::string("p").append(std::to_string(i));
        fs::create_directories(folder);
        ids.push_back(idOf(*library, folder));
    }
    for (int i = 0; i < 12; ++i) setPinned(*library, ids[static_cast<std::size_t>(i)], true);
    setPinned(*library, ids[11], true);  // already pinned: no change
    EXPECT_EQ(library->pinnedPaths().size(), 12u);
    // All twelve places are taken, so the thirteenth folder is refused. It fits further down, once
    // another pin has been removed.
    EXPECT_EQ(errorText([&] { setPinned(*library, ids[12], true); }), "Pin up to 12 folders.");

    setPinned(*library, ids[12], false);  // not pinned: nothing to remove, still written
    EXPECT_EQ(defaults->value(FileLibrary::pinnedKey)->size(), 12u);
    setPinned(*library, ids[0], false);
    EXPECT_EQ(defaults->value(FileLibrary::pinnedKey)->size(), 11u);
    setPinned(*library, ids[12], true);

    makeFile(home / "Documents" / "file.txt");
    // Twelve folders are pinned again at this point, yet the message is about the kind of item, so
    // that is checked before the limit.
    EXPECT_EQ(errorText([&] { setPinned(*library, idOf(*library, home / "Documents" / "file.txt"), true); }),
              "Choose a folder to pin.");
}

TEST_F(FileLibraryTest, TopFoldersListRootsThenStandardAndPinnedFoldersOnce) {
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Downloads");
    // It has the name of a standard folder but must not be listed, since it is not a folder.
    makeFile(home / "Desktop");  // a file, not a folder
    const auto projects = folder.path() / "Projects";
    fs::create_directories(projects / "Site");
    auto library = makeLibrary();
    library->allowPeer(pin);
    library->addFolders({projects});
    setPinned(*library, idOf(*library, projects / "Site"), true);
    const auto homeName = home.filename().string();

    // Standard and pinned folders come in the plain order of their paths.
    auto top = topFolders(*library);
    // Roots come first, the home folder and then the added one. The rest is sorted by full path
    // and not by name: "Projects/Site" stands before "home/Documents" because a capital P sorts
    // before a small h.
    EXPECT_EQ(namesOf(top), (std::vector<std::string>{"My Files", "Projects", "Site", "Documents", "Downloads"}));
    EXPECT_EQ(top[0].location, "");
    EXPECT_FALSE(top[0].pinned);
    EXPECT_EQ(top[2].location, "Projects");
    EXPECT_EQ(top[2].pinned, true);
    // The location uses the real name of the home folder, while the list shows that folder as "My
    // Files".
    EXPECT_EQ(top[3].location, homeName);
    EXPECT_EQ(top[3].pinned, false);

    // A pinned folder that is itself an added folder is listed once, as a root.
    fs::create_directories(home / "Documents" / "Work");
    setPinned(*library, idOf(*library, home / "Documents" / "Work"), true);
    library->addFolders({home / "Documents" / "Work"});
    // The folder is both pinned and added. It stands with the roots, in the order of adding, and
    // is missing from the sorted part.
    EXPECT_EQ(namesOf(topFolders(*library)),
              (std::vector<std::string>{"My Files", "Projects", "Work", "Site", "Documents", "Downloads"}));

    // Pins outside every root disappear, and come back with their root.
    library->turnOff();
    // The first folder in the list is the one added first, so this removes the projects and leaves
    // the other root.
    library->removeFolder(library->folders().front().id);
    EXPECT_EQ(namesOf(topFolders(*library)), std::vector<std::string>{"Work"});
    library->addFolders({projects});
    // The root added again now comes last among the roots. Its pin had been kept while it was
    // hidden, so it shows up without being pinned anew.
    EXPECT_EQ(namesOf(topFolders(*library)), (std::vector<std::string>{"Work", "Projects", "Site"}));
}

TEST_F(FileLibraryTest, ItemsNameTheirRootAndThePathBelowIt) {
    makeFile(home / "Documents" / "Taxes" / "2024.pdf", "twelve bytes", 1'700'000'123);
    makeFile(folder.path() / "Projects" / "plan.txt");
    auto library = makeLibrary();
    library->allowPeer(pin);
    library->addFolders({folder.path() / "Projects"});
    const auto& roots = library->roots();

    auto item = library->item(library->scanner().entry(home / "Documents" / "Taxes" / "2024.pdf", roots[0].url));
    EXPECT_EQ(item.name, "2024.pdf");
    // The location starts with the name of the root and ends with the folder that holds the file;
    // the file's own name is not part of it.
    EXPECT_EQ(item.location, home.filename().string() + "/Documents/Taxes");
    EXPECT_EQ(item.size, 12);
    EXPECT_EQ(item.modified, Date::fromUnixSeconds(1'700'000'123));
    EXPECT_EQ(item.pinned, false);
    item = library->item(library->scanner().entry(folder.path() / "Projects" / "plan.txt", roots[1].url));
    // A file directly in a root has just the root's name as its location.
    EXPECT_EQ(item.location, "Projects");

    // Long locations are cut to 320 characters.
    auto deep = home;
    // Long enough to be cut: ten parts of 8 characters with their slash, thirty of 9, and the 4 of
    // "home" make 80 + 270 + 4 = 354.
    for (int i = 0; i < 40; ++i) deep /= "folder" + std::to_string(i);
    makeFile(deep / "deep.txt");
    item = library->item(library->scanner().entry(deep / "deep.txt", roots[0].url));
    // The limit is counted in characters, not in bytes.
    EXPECT_EQ(unicode::characterCount(item.location), 320u);
}

}  // namespace
}  // namespace orvia
