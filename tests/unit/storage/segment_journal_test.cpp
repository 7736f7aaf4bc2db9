// The journal of monitoring segments and the choice of what loop recording deletes.
#include "storage/segment_journal.h"

#include <gtest/gtest.h>

#include <map>

using namespace storage;

namespace {

// The user id that planDeletions is told is ours. factsOf gives every file this owner, so a row
// about another user's file only has to change that one field.
constexpr std::uint32_t kUs = 1000;
constexpr std::int64_t kNow = 1'800'000'000;
// Ten days of uptime leave room for the oldest entry below, five days back, without its boot time
// going negative.
constexpr std::int64_t kBootNow = 10 * 86400; // CLOCK_BOOTTIME seconds now
constexpr std::uint64_t kMB = 1 << 20;
const FolderToken kToken{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const FolderToken kOtherToken{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

// A segment that finished `age` seconds ago by the boot clock, in this boot.
JournalEntry entry(std::uint64_t order, const std::string& path, std::int64_t age = 60)
{
    // Every entry has the same size of 10 MB, so a request in bytes turns straight into a number
    // of segments: 15 MB takes two, 40 MB takes four. The second and fourth identity values grow
    // with the order, so no two entries of different order share an identity.
    JournalEntry e;
    e.order = order;
    e.path = path;
    e.finishedAt = kNow - age;
    e.identity = {7, 100 + order, 10 * kMB, 1000 + std::int64_t(order), 5};
    e.marked = true;
    e.bootId = "this-boot";
    e.bootSeconds = kBootNow - age;
    return e;
}

// Describes the file on disk just as the journal remembers it: regular, one link, our owner, the
// same identity. Only a marked entry gets a mark, carrying our token and its own order; an
// unmarked one can be recognised by its identity alone. The finishing time is not part of the
// facts, so an entry's age makes no difference here.
FileFacts factsOf(const JournalEntry& e)
{
    FileFacts f;
    f.regular = true;
    f.links = 1;
    f.owner = kUs;
    f.identity = e.identity;
    if (e.marked)
        f.mark = capture::SegmentMark{kToken, e.order};
    return f;
}

// Keeps the order of the entries, so comparing the result also checks the order in which segments
// would be deleted.
std::vector<std::string> paths(const std::vector<JournalEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.path);
    return out;
}

TEST(SegmentJournal, SegmentPathsOnly)
{
    // A segment is a bare file name or sits in exactly one dated folder; both the name and the
    // folder may carry a suffix that counts from 1.
    for (const char* good : {"120000.avi", "120000-1.avi", "235959-12.avi", "2026-12-17/000000.avi",
                             "2026-12-17/093000-3.avi", "2026-12-17-1/093000.avi", "2026-12-17-12/093000-3.avi"})
        EXPECT_TRUE(isSegmentPath(good)) << good;
    // These break the rules one by one: five digits, a capital extension, a suffix that is zero,
    // empty or not a number, an absolute path, a step to the parent, a folder that is no date, a
    // deeper folder, and a folder with no file.
    for (const char* bad : {"", "notes.txt", "12000.avi", "120000.AVI", "120000-0.avi", "120000-.avi",
                            "120000-1x.avi", "/120000.avi", "../120000.avi", "x/120000.avi",
                            "2026-12-17/../120000.avi", "2026-12-17/sub/120000.avi", "2026-12-17/",
                            "2026-12-17", "2026-1-17/120000.avi", "120000.avi/x", "2026-12-17-0/120000.avi",
                            "2026-12-17-/120000.avi", "2026-12-17-1x/120000.avi"})
        EXPECT_FALSE(isSegmentPath(bad)) << bad;
}

TEST(SegmentJournal, ParsesWhatItWritesAndSkipsTheRest)
{
    const JournalEntry a = entry(1, "2026-12-17/120000.avi");
    const JournalEntry b = entry(2, "2026-12-17/120001.avi");
    JournalEntry c = entry(3, "120002-1.avi");
    c.marked = false; // an older run's line, without boot time
    // Only b and c may come out of this. The done line removes a, and the others fail on a path
    // outside the folder, an absolute path, an order that is no number, plain garbage and a field
    // too many.
    std::string text = entryLine(a) + entryLine(b) + "S 9 1 2 3 4 5 6 ../../etc/passwd\n" // outside
        + "S 10 1 2 3 4 5 6 /etc/passwd\n" + "S x 1 2 3 4 5 6 120000.avi\n" + "garbage\n"
        + "S 11 1 2 3 4 5 6 120000.avi extra\n" + doneLine(1) + entryLine(c);
    const auto entries = parseJournal(text);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, b.path);
    EXPECT_EQ(entries[0].identity, b.identity);
    EXPECT_EQ(entries[0].finishedAt, b.finishedAt);
    EXPECT_EQ(entries[1].path, c.path);
    // The next order is one above the highest order still live, here 3 + 1. The orders 9, 10 and
    // 11 of the refused lines must not push it up, and an empty journal starts at 1.
    EXPECT_EQ(nextOrder(entries), 4u);
    EXPECT_EQ(nextOrder({}), 1u);

    // A line cut off by a kill (no newline yet) does not count, neither an entry nor a "D".
    const std::string cut = entryLine(entry(4, "120003.avi"));
    // Dropping the last character removes just the newline, so the line is complete in every other
    // way and still must not add a third entry.
    EXPECT_EQ(parseJournal(text + cut.substr(0, cut.size() - 1)).size(), 2u);
    EXPECT_EQ(parseJournal(text + "D 2").size(), 2u);
    // With its newline the same "D 2" counts: it ends b and leaves only c.
    EXPECT_EQ(parseJournal(text + "D 2\n").size(), 1u);
    EXPECT_TRUE(entries[0].marked);
    EXPECT_EQ(entries[0].bootId, b.bootId);
    EXPECT_EQ(entries[0].bootSeconds, b.bootSeconds);
    EXPECT_FALSE(entries[1].marked);
}

TEST(SegmentJournal, IndexKeepsItsTokenAndTheOrdersGiven)
{
    // The token of the first T line holds; "N" lines are pending until recorded or done.
    const std::string text = tokenLine(kToken) + tokenLine(kOtherToken) + issuedLine(1) + entryLine(entry(1, "120000.avi"))
        + issuedLine(2) + issuedLine(3) + doneLine(3) + issuedLine(4) + "T zz\n" + "N 5 x\n" + "N 6";
    // Order 1 is settled by its entry and order 3 by its done line, which leaves 2 and 4 pending.
    // "N 5 x" has a field too many and "N 6" has no newline, so neither raises the highest order
    // above 4. The line count does include the malformed "T zz" and "N 5 x", as they end in a
    // newline, but not "N 6": ten in all.
    const IndexText index = parseIndex(text);
    ASSERT_TRUE(index.token);
    EXPECT_EQ(*index.token, kToken);
    EXPECT_EQ(index.live.size(), 1u);
    EXPECT_EQ(index.pending, (std::set<std::uint64_t>{2, 4}));
    EXPECT_EQ(index.highestOrder, 4u);
    EXPECT_EQ(index.lines, 10u);
    // Two bytes in hex are too short for the sixteen values of a token, so the line gives none.
    EXPECT_FALSE(parseIndex("T 0102\n").token);
}

// One row of the deletion table. The journal is what we believe we wrote, in written order, and
// the disk is what a look at each name finds now. An entry whose file is still ours may end in
// removed; one whose name holds nothing or something else ends in forgotten, so its file is not
// deleted. Both lists are compared in order.
struct DeletionCase {
    const char* what;
    std::vector<JournalEntry> journal;
    std::map<std::string, std::optional<FileFacts>> disk; // what each name holds now
    RoomRequest request;
    std::vector<std::string> removed;
    std::vector<std::string> forgotten;
};

TEST(SegmentJournal, WhatToDelete)
{
    const auto a = entry(1, "2026-12-16/235958.avi");
    const auto b = entry(2, "2026-12-16/235959.avi");
    const auto c = entry(3, "2026-12-17/000000.avi");
    const auto d = entry(4, "2026-12-17/000001.avi");
    const auto all = std::vector{a, b, c, d};
    // A disk on which each given entry's file is still in place and unchanged. Rows may pass
    // entries of another age than their journal has, because the facts hold no times of finishing.
    const auto ours = [&](std::initializer_list<JournalEntry> es) {
        std::map<std::string, std::optional<FileFacts>> m;
        for (const auto& e : es)
            m[e.path] = factsOf(e);
        return m;
    };
    auto changed = [&](const JournalEntry& e, auto change) {
        FileFacts f = factsOf(e);
        change(f);
        return std::optional(f);
    };
    auto disk = ours({a, b, c, d});
    // Without keepDays there is no limit on age. The time now is in boot clock seconds, to be
    // compared with an entry's bootSeconds and not with its finishedAt.
    const auto request = [](std::uint64_t bytes, std::optional<int> keepDays = {}, std::string recording = {}) {
        RoomRequest r;
        r.bytesWanted = bytes;
        r.keepDays = keepDays;
        r.recordingPath = std::move(recording);
        r.now = kBootNow;
        r.bootId = "this-boot";
        return r;
    };
    // One segment of 10 MB is not enough for this and two free 20 MB, so two go wherever enough of
    // ours are left.
    const RoomRequest need15 = request(15 * kMB);
    // Works on a copy of the full disk, so that a change to one file stays within its own row.
    const auto withDisk = [&](const JournalEntry& e, auto change) {
        auto m = disk;
        m[e.path] = changed(e, change);
        return m;
    };

    // The clock was set back a day between two segments: the later one has the earlier name
    // and the earlier finishing time, and is still deleted after the older ones.
    auto backA = entry(1, "2026-12-17/120000.avi");
    auto backB = entry(2, "2026-12-16/120000.avi");
    // Gives a sort by name something wrong to pick: by name the two segments of the 16th would go
    // first, while the written order takes backA and then backB.
    auto backB2 = entry(3, "2026-12-16/120001.avi");
    backB.finishedAt = backA.finishedAt - 86400;

    // An older run's entry, known only by its identity.
    auto legacy = entry(1, "100000.avi");
    // Without the mark the whole identity has to match, the change time included; a shift of one
    // nanosecond is enough to have the entry forgotten.
    legacy.marked = false;
    // Segments of an earlier boot: that boot ran another hour after the first of them.
    auto earlier1 = entry(1, "100000.avi");
    earlier1.bootId = "earlier-boot";
    earlier1.bootSeconds = 1000;
    auto earlier2 = entry(2, "100001.avi");
    earlier2.bootId = "earlier-boot";
    // The row using these sets the present boot to 84600 seconds. The first segment is then at
    // least 84600 + 3600 = 88200 seconds old, over the 86400 of one day, and goes. For the second,
    // only 84600 seconds are proven, so it stays.
    earlier2.bootSeconds = 1000 + 3600;
    // The wall clock set forward two days: what finished just now still looks old by it.
    auto justNow = entry(1, "100000.avi", 5);
    // By the boot clock it is 5 seconds old, and that age is the one that must decide.
    justNow.finishedAt = kNow - 2 * 86400;

    // When a file fails the check, its entry is forgotten and frees nothing, so b and c go in
    // place of a. The segment being recorded is passed over but not forgotten. Age is settled
    // apart from room: 86401 seconds is too old for one day and 86399 is not, and too old segments
    // go even if the bytes wanted cannot be reached. What they free counts towards the request: in
    // the last row the five day old one gives 10 of the 15 MB, so just one more follows.
    std::vector<DeletionCase> cases = {
        {"oldest first until enough is freed", all, disk, need15, {a.path, b.path}, {}},
        {"nothing wanted, nothing deleted", all, disk, request(0), {}, {}},
        {"all of ours together", all, disk, request(40 * kMB), {a.path, b.path, c.path, d.path}, {}},
        {"more wanted than all of ours: none lost for nothing", all, disk, request(41 * kMB), {}, {}},
        {"more wanted than all of ours: the too old still go", {entry(1, "100000.avi", 3 * 86400), entry(2, "100001.avi")},
         ours({entry(1, "100000.avi"), entry(2, "100001.avi")}), request(100 * kMB, 1), {"100000.avi"}, {}},
        {"never the segment being recorded", all, disk, request(15 * kMB, {}, a.path), {b.path, c.path}, {}},
        {"written order, not names or the clock", {backA, backB, backB2}, ours({backA, backB, backB2}), need15,
         {backA.path, backB.path}, {}},
        {"renamed or moved away: the name is empty", all, [&] { auto m = disk; m[a.path] = std::nullopt; return m; }(),
         need15, {b.path, c.path}, {a.path}},
        {"a chmod, a remount, a copy back: change time, device and inode moved, the mark holds", all,
         withDisk(a, [](FileFacts& f) { f.identity = {8, 999, f.identity.size, 1, 1}; }), need15, {a.path, b.path}, {}},
        {"another file at its name, without a mark", all, withDisk(a, [](FileFacts& f) { f.mark.reset(); }), need15,
         {b.path, c.path}, {a.path}},
        {"another folder's segment at its name", all,
         withDisk(a, [](FileFacts& f) { f.mark->token = kOtherToken; }), need15, {b.path, c.path}, {a.path}},
        {"a copy of another of our segments at its name", all, withDisk(a, [](FileFacts& f) { f.mark->order = 2; }),
         need15, {b.path, c.path}, {a.path}},
        {"a link in its place", all, withDisk(a, [](FileFacts& f) { f.regular = false; }), need15, {b.path, c.path},
         {a.path}},
        {"a second hard link made to it", all, withDisk(a, [](FileFacts& f) { f.links = 2; }), need15,
         {b.path, c.path}, {a.path}},
        {"another user's file", all, withDisk(a, [](FileFacts& f) { f.owner = 0; }), need15, {b.path, c.path},
         {a.path}},
        {"an older run's entry: the very file", {legacy, b}, ours({legacy, b}), need15, {legacy.path, b.path}, {}},
        {"an older run's entry: its change time moved", {legacy, b, c},
         [&] { auto m = ours({legacy, b, c}); m[legacy.path]->identity.ctimeNsec += 1; return m; }(), need15,
         {b.path, c.path}, {legacy.path}},
        {"keep 1 day: everything older goes even when there is room",
         {entry(1, "100000.avi", 3 * 86400), entry(2, "100001.avi", 86401), entry(3, "100002.avi", 86399)},
         ours({entry(1, "100000.avi"), entry(2, "100001.avi"), entry(3, "100002.avi")}), request(0, 1),
         {"100000.avi", "100001.avi"}, {}},
        {"keep days: the wall clock set forward deletes nothing recorded since", {justNow}, ours({justNow}),
         request(0, 1), {}, {}},
        {"keep days: an older run's entry has no age to trust", {legacy}, ours({legacy}), request(0, 1), {}, {}},
        {"keep days across boots: this boot's time and what that boot ran after", {earlier1, earlier2},
         ours({earlier1, earlier2}), [&] { auto r = request(0, 1); r.now = 86400 - 1800; return r; }(),
         {earlier1.path}, {}},
        {"keep days and room together",
         {entry(1, "100000.avi", 5 * 86400), entry(2, "100001.avi"), entry(3, "100002.avi")},
         ours({entry(1, "100000.avi"), entry(2, "100001.avi"), entry(3, "100002.avi")}), request(15 * kMB, 2),
         {"100000.avi", "100001.avi"}, {}},
    };
    for (const DeletionCase& row : cases) {
        // The plan learns about the disk only through this callback, so the rows need no real
        // files.
        const auto plan = planDeletions(
            row.journal, row.request,
            [&](const std::string& path) -> std::optional<FileFacts> {
                const auto it = row.disk.find(path);
                // A name missing from the map and a name mapped to nullopt give the same answer:
                // nothing is there.
                return it == row.disk.end() ? std::nullopt : it->second;
            },
            kUs, kToken);
        EXPECT_EQ(paths(plan.remove), row.removed) << row.what;
        EXPECT_EQ(paths(plan.forget), row.forgotten) << row.what;
        // The bytes freed must be the sum over the removed entries alone; forgotten ones add
        // nothing.
        std::uint64_t freed = 0;
        for (const auto& e : plan.remove)
            freed += e.identity.size;
        EXPECT_EQ(plan.freedBytes, freed) << row.what;
    }
}

TEST(SegmentJournal, NextSegmentEstimate)
{
    EXPECT_EQ(nextSegmentEstimate({}), 0u);
    auto small = entry(1, "100000.avi");
    // Both sizes divide by eight, so the extra eighth is exact: 80 + 10 = 90 and 160 + 20 = 180.
    small.identity.size = 80;
    auto big = entry(2, "100001.avi");
    big.identity.size = 160;
    // The largest of the last three, and an eighth on top; older ones do not count.
    EXPECT_EQ(nextSegmentEstimate({big, small, small, small}), 90u);
    // The large one is now second of three, so it is still within the last three and sets the
    // estimate.
    EXPECT_EQ(nextSegmentEstimate({small, big, small}), 180u);
}

} // namespace
