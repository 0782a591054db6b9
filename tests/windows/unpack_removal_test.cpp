// Removing the unpack directory after the application: through a file
// system that exists only in the removal's calls where Wine cannot show
// what Windows does (links that the system shows as links, a read-only file
// refusing its deletion), and through the real one where it can.
#include "launcher/unpack_removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

struct FakeNode {
    DWORD attributes;
    std::wstring target;  // a link's: the directory it leads to
};

// Paths as the removal gives them, with the long-path prefix taken off.
class FakeTree {
public:
    std::map<std::wstring, FakeNode> nodes;
    std::vector<std::wstring> log;  // "list X", "open X", "delete X", "rmdir X", "attributes X"

    static std::wstring plain(const wchar_t *path)
    {
        std::wstring text = path;
        return text.rfind(L"\\\\?\\", 0) == 0 ? text.substr(4) : text;
    }
    bool has(const std::wstring &path) const { return nodes.count(path) != 0; }
    bool mentioned(const std::wstring &part) const
    {
        return std::any_of(log.begin(), log.end(), [&](const std::wstring &l) { return l.find(part) != l.npos; });
    }
    bool logged(const std::wstring &line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    std::vector<std::wstring> childrenOf(const std::wstring &directory) const
    {
        std::vector<std::wstring> names = {L".", L".."};
        for (const auto &[path, node] : nodes)
            if (path.size() > directory.size() + 1 && path.compare(0, directory.size(), directory) == 0 &&
                path[directory.size()] == L'\\' && path.find(L'\\', directory.size() + 1) == std::wstring::npos)
                names.push_back(path.substr(directory.size() + 1));
        return names;
    }
    // Where a path really is: a link on the way leads to its target.
    std::wstring resolved(const std::wstring &path) const
    {
        for (const auto &[at, node] : nodes)
            if (!node.target.empty() && (path == at || path.rfind(at + L"\\", 0) == 0))
                return node.target + path.substr(at.size());
        return path;
    }

    struct Listing {
        std::wstring directory;
        std::vector<std::wstring> names;
        size_t next;
    };
    std::vector<Listing> listings;
    std::vector<std::wstring> opened;
};

FakeTree *tree;

void fill(const FakeTree::Listing &listing, size_t index, WIN32_FIND_DATAW *data)
{
    *data = WIN32_FIND_DATAW{};
    const std::wstring &name = listing.names[index];
    wcscpy(data->cFileName, name.c_str());
    // A listing shows each entry as it is itself, a link as a link.
    auto found = tree->nodes.find(tree->resolved(listing.directory) + L"\\" + name);
    data->dwFileAttributes = found != tree->nodes.end() ? found->second.attributes : FILE_ATTRIBUTE_DIRECTORY;
}

DWORD WINAPI fakeAttributes(LPCWSTR path)
{
    auto found = tree->nodes.find(FakeTree::plain(path));
    return found == tree->nodes.end() ? INVALID_FILE_ATTRIBUTES : found->second.attributes;
}

HANDLE WINAPI fakeFindFirst(LPCWSTR pattern, FINDEX_INFO_LEVELS, LPVOID data, FINDEX_SEARCH_OPS, LPVOID, DWORD)
{
    std::wstring directory = FakeTree::plain(pattern);
    directory.resize(directory.size() - 2);  // "\*"
    tree->log.push_back(L"list " + directory);
    std::wstring real = tree->resolved(directory);
    if (!tree->has(real))
        return INVALID_HANDLE_VALUE;
    tree->listings.push_back({directory, tree->childrenOf(real), 1});
    fill(tree->listings.back(), 0, (WIN32_FIND_DATAW *)data);
    return (HANDLE)(uintptr_t)(0x1000 + tree->listings.size() - 1);
}

BOOL WINAPI fakeFindNext(HANDLE find, LPWIN32_FIND_DATAW data)
{
    FakeTree::Listing &listing = tree->listings[(uintptr_t)find - 0x1000];
    if (listing.next == listing.names.size())
        return FALSE;
    fill(listing, listing.next++, data);
    return TRUE;
}

BOOL WINAPI fakeFindClose(HANDLE)
{
    return TRUE;
}

HANDLE WINAPI fakeCreateFile(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    std::wstring plain = FakeTree::plain(path);
    tree->log.push_back(L"open " + plain);
    if (!tree->has(plain))
        return INVALID_HANDLE_VALUE;
    tree->opened.push_back(plain);
    return (HANDLE)(uintptr_t)(0x2000 + tree->opened.size() - 1);
}

// A handle opened with FILE_FLAG_OPEN_REPARSE_POINT is a link the system
// shows as one itself; a link it does not show as one (Wine's) leads on.
DWORD WINAPI fakeFinalPath(HANDLE file, LPWSTR path, DWORD capacity, DWORD)
{
    const std::wstring &opened = tree->opened[(uintptr_t)file - 0x2000];
    std::wstring parent = opened.substr(0, opened.rfind(L'\\'));
    std::wstring text = L"\\\\?\\" + tree->resolved(parent) + opened.substr(parent.size());
    if ((tree->nodes.at(opened).attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        text = L"\\\\?\\" + tree->resolved(opened);
    if (text.size() >= capacity)
        return (DWORD)text.size() + 1;
    wcscpy(path, text.c_str());
    return (DWORD)text.size();
}

// As on Windows, a read-only file refuses its deletion.
BOOL WINAPI fakeSetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD)
{
    const std::wstring &path = tree->opened[(uintptr_t)file - 0x2000];
    FakeNode &node = tree->nodes.at(path);
    if (kind == FileBasicInfo) {
        node.attributes = ((FILE_BASIC_INFO *)information)->FileAttributes;
        tree->log.push_back(L"attributes " + path);
        return TRUE;
    }
    if ((node.attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return FALSE;
    tree->log.push_back(L"delete " + path);
    tree->nodes.erase(path);
    return TRUE;
}

BOOL WINAPI fakeCloseHandle(HANDLE)
{
    return TRUE;
}

// A directory link goes by itself, target and all left alone; a directory
// only once it is empty.
BOOL WINAPI fakeRemoveDirectory(LPCWSTR path)
{
    std::wstring plain = FakeTree::plain(path);
    tree->log.push_back(L"rmdir " + plain);
    auto found = tree->nodes.find(plain);
    if (found == tree->nodes.end() || (found->second.target.empty() && tree->childrenOf(plain).size() > 2))
        return FALSE;
    tree->nodes.erase(found);
    return TRUE;
}

struct FakeRemoval {
    explicit FakeRemoval(FakeTree &fake)
    {
        tree = &fake;
        removalCalls = {fakeAttributes,  fakeFindFirst,      fakeFindNext,    fakeFindClose,      fakeCreateFile,
                        fakeFinalPath,   fakeSetInformation, fakeCloseHandle, fakeRemoveDirectory};
    }
    ~FakeRemoval()
    {
        removalCalls = systemRemovalCalls;
        tree = nullptr;
    }
};

const DWORD directoryLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
const std::wstring root = L"C:\\work\\run-1", outside = L"C:\\outside";

// An unpacked application, with a directory link the application made and
// a file it made read-only; another directory with files elsewhere.
FakeTree unpackedTree()
{
    FakeTree fake;
    fake.nodes = {
        {root, {FILE_ATTRIBUTE_DIRECTORY, L""}},
        {root + L"\\app.exe", {FILE_ATTRIBUTE_ARCHIVE, L""}},
        {root + L"\\settings.ini", {FILE_ATTRIBUTE_READONLY, L""}},
        {root + L"\\lib", {FILE_ATTRIBUTE_DIRECTORY, L""}},
        {root + L"\\lib\\a.dll", {FILE_ATTRIBUTE_NORMAL, L""}},
        {root + L"\\lib\\shared", {directoryLink, outside}},
        {outside, {FILE_ATTRIBUTE_DIRECTORY, L""}},
        {outside + L"\\keep.txt", {FILE_ATTRIBUTE_NORMAL, L""}},
        {outside + L"\\deeper", {FILE_ATTRIBUTE_DIRECTORY, L""}},
        {outside + L"\\deeper\\keep.bin", {FILE_ATTRIBUTE_NORMAL, L""}},
    };
    return fake;
}

std::vector<std::wstring> below(const FakeTree &fake, const std::wstring &directory)
{
    std::vector<std::wstring> paths;
    for (const auto &[path, node] : fake.nodes)
        if (path.rfind(directory, 0) == 0)
            paths.push_back(path);
    return paths;
}

}  // namespace

TEST(UnpackRemoval, ADirectoryLinkInsideGoesAsALinkAndAReadOnlyFileGoesToo)
{
    FakeTree fake = unpackedTree();
    FakeRemoval removal(fake);
    EXPECT_TRUE(removeDirectoryTree(root.c_str(), (L"\\\\?\\" + root).c_str()));

    EXPECT_TRUE(below(fake, root).empty()) << "left: " << (below(fake, root).empty() ? "" : "something");
    EXPECT_TRUE(fake.logged(L"rmdir " + root + L"\\lib\\shared"));
    EXPECT_FALSE(fake.logged(L"list " + root + L"\\lib\\shared")) << "the link was gone into";
    EXPECT_FALSE(fake.mentioned(outside)) << "the link's target was touched";
    EXPECT_EQ(below(fake, outside).size(), 4u);
    // Its read-only attribute goes first: Windows refuses to delete it.
    auto cleared = std::find(fake.log.begin(), fake.log.end(), L"attributes " + root + L"\\settings.ini");
    auto deleted = std::find(fake.log.begin(), fake.log.end(), L"delete " + root + L"\\settings.ini");
    EXPECT_TRUE(cleared < deleted && deleted != fake.log.end());
}

// The unpack directory itself replaced by a link by the time the
// application ends: shown as one, or (as Wine does) as a plain directory
// that resolves elsewhere, nothing is listed, opened below it or deleted.
TEST(UnpackRemoval, AnUnpackDirectoryThatBecameALinkHasNothingListedOrDeletedThroughIt)
{
    struct {
        const char *what;
        DWORD attributes;
    } cases[] = {
        {"shown as a link", directoryLink},
        {"shown as a plain directory", FILE_ATTRIBUTE_DIRECTORY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeTree fake = unpackedTree();
        for (const std::wstring &path : below(fake, root))
            fake.nodes.erase(path);
        fake.nodes[root] = {c.attributes, outside};
        FakeRemoval removal(fake);
        EXPECT_FALSE(removeDirectoryTree(root.c_str(), (L"\\\\?\\" + root).c_str()));
        for (const std::wstring &line : fake.log)
            EXPECT_TRUE(line == L"open " + root) << std::string(line.begin(), line.end());
        EXPECT_EQ(below(fake, outside).size(), 4u);
        EXPECT_TRUE(fake.has(root));
    }
}

// prepareUnpackRemoval sees a directory that was there before the start:
// the removal leaves it and all it holds, whatever was unpacked into it.
TEST(UnpackRemoval, ADirectoryThatExistedBeforeTheStartStaysWithEverythingInIt)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring directory = std::wstring(temp) + L"removal-existing-" + std::to_wstring(GetCurrentProcessId());
    std::wstring file = directory + L"\\theirs.txt";
    CreateDirectoryW(directory.c_str(), nullptr);
    HANDLE made = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);

    prepareUnpackRemoval(directory.c_str(), true);
    noteUnpackDirectoryMade();
    removeUnpackDirectoryOnce();
    EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "a file that was there went";
    DeleteFileW(file.c_str());
    RemoveDirectoryW(directory.c_str());
}

// The same directory made by this start goes, but not once a link stands
// in its place: its identity was noted when it was made.
TEST(UnpackRemoval, TheDirectoryThisStartMadeGoesOnlyWhileItIsStillThatDirectory)
{
    FakeTree fake = unpackedTree();
    FakeTree made = fake;
    for (const std::wstring &path : below(fake, root))
        fake.nodes.erase(path);
    FakeRemoval removal(fake);
    prepareUnpackRemoval(root.c_str(), true);
    fake.nodes = made.nodes;  // the unpacking made it
    noteUnpackDirectoryMade();
    for (const std::wstring &path : below(fake, root))
        fake.nodes.erase(path);
    fake.nodes[root] = {FILE_ATTRIBUTE_DIRECTORY, outside};  // a link Wine shows as a directory
    fake.log.clear();
    removeUnpackDirectoryOnce();
    EXPECT_FALSE(fake.mentioned(L"list ")) << "listed through the link";
    EXPECT_FALSE(fake.mentioned(L"delete ")) << "deleted through the link";
    EXPECT_EQ(below(fake, outside).size(), 4u);
}
