// The journal of monitoring segments and the choice of what loop recording deletes.
#include "storage/segment_journal.h"

#include <gtest/gtest.h>

#include <map>

using namespace storage;

namespace {

constexpr std::uint32_t kUs = 1000;
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::uint64_t kMB = 1 << 20;

JournalEntry entry(std::uint64_t order, const std::string& path, std::int64_t finishedAt = kNow - 60)
{
    JournalEntry e;
    e.order = order;
    e.path = path;
    e.finishedAt = finishedAt;
    e.identity = {7, 100 + order, 10 * kMB, 1000 + std::int64_t(order), 5};
    return e;
}

FileFacts factsOf(const JournalEntry& e)
{
    FileFacts f;
    f.regular = true;
    f.links = 1;
    f.owner = kUs;
    f.identity = e.identity;
    return f;
}

std::vector<std::string> paths(const std::vector<JournalEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.path);
    return out;
}

TEST(SegmentJournal, SegmentPathsOnly)
{
    for (const char* good : {"120000.avi", "120000-1.avi", "235959-12.avi", "2026-12-17/000000.avi",
                             "2026-12-17/093000-3.avi"})
        EXPECT_TRUE(isSegmentPath(good)) << good;
    for (const char* bad : {"", "notes.txt", "12000.avi", "120000.AVI", "120000-0.avi", "120000-.avi",
                            "120000-1x.avi", "/120000.avi", "../120000.avi", "x/120000.avi",
                            "2026-12-17/../120000.avi", "2026-12-17/sub/120000.avi", "2026-12-17/",
                            "2026-12-17", "2026-1-17/120000.avi", "120000.avi/x"})
        EXPECT_FALSE(isSegmentPath(bad)) << bad;
}

TEST(SegmentJournal, ParsesWhatItWritesAndSkipsTheRest)
{
    const JournalEntry a = entry(1, "2026-12-17/120000.avi");
    const JournalEntry b = entry(2, "2026-12-17/120001.avi");
    const JournalEntry c = entry(3, "120002-1.avi");
    std::string text = entryLine(a) + entryLine(b) + "S 9 1 2 3 4 5 6 ../../etc/passwd\n" // outside
        + "S 10 1 2 3 4 5 6 /etc/passwd\n" + "S x 1 2 3 4 5 6 120000.avi\n" + "garbage\n"
        + "S 11 1 2 3 4 5 6 120000.avi extra\n" + doneLine(1) + entryLine(c);
    const auto entries = parseJournal(text);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, b.path);
    EXPECT_EQ(entries[0].identity, b.identity);
    EXPECT_EQ(entries[0].finishedAt, b.finishedAt);
    EXPECT_EQ(entries[1].path, c.path);
    EXPECT_EQ(nextOrder(entries), 4u);
    EXPECT_EQ(nextOrder({}), 1u);

    // A line cut off by a kill (no newline yet) does not count, neither an entry nor a "D".
    const std::string cut = entryLine(entry(4, "120003.avi"));
    EXPECT_EQ(parseJournal(text + cut.substr(0, cut.size() - 1)).size(), 2u);
    EXPECT_EQ(parseJournal(text + "D 2").size(), 2u);
    EXPECT_EQ(parseJournal(text + "D 2\n").size(), 1u);
}

struct Case {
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
    const RoomRequest need15{15 * kMB, "", {}, kNow};

    // The clock was set back a day between two segments: the later one has the earlier name
    // and the earlier finishing time, and is still deleted after the older ones.
    auto backA = entry(1, "2026-12-17/120000.avi", kNow);
    auto backB = entry(2, "2026-12-16/120000.avi", kNow - 86400);
    auto backC = entry(3, "2026-12-16/120001.avi", kNow - 86399);

    std::vector<Case> cases = {
        {"oldest first until enough is freed", all, disk, need15, {a.path, b.path}, {}},
        {"nothing wanted, nothing deleted", all, disk, {0, "", {}, kNow}, {}, {}},
        {"all of ours together", all, disk, {40 * kMB, "", {}, kNow}, {a.path, b.path, c.path, d.path}, {}},
        {"more wanted than all of ours: none lost for nothing", all, disk, {41 * kMB, "", {}, kNow}, {}, {}},
        {"more wanted than all of ours: the too old still go", {entry(1, "100000.avi", kNow - 3 * 86400),
          entry(2, "100001.avi")}, ours({entry(1, "100000.avi"), entry(2, "100001.avi")}), {100 * kMB, "", 1, kNow},
         {"100000.avi"}, {}},
        {"never the segment being recorded", all, disk, {15 * kMB, a.path, {}, kNow}, {b.path, c.path}, {}},
        {"written order, not names or the clock", {backA, backB, backC}, ours({backA, backB, backC}), need15,
         {backA.path, backB.path}, {}},
        {"renamed or moved away: the name is empty", all,
         [&] { auto m = disk; m[a.path] = std::nullopt; return m; }(), need15, {b.path, c.path}, {a.path}},
        {"replaced by another file (another inode)", all,
         [&] { auto m = disk; m[a.path] = changed(a, [](FileFacts& f) { f.identity.inode = 999; }); return m; }(),
         need15, {b.path, c.path}, {a.path}},
        {"renamed back, or written to (change time moved)", all,
         [&] { auto m = disk; m[a.path] = changed(a, [](FileFacts& f) { f.identity.ctimeNsec += 1; }); return m; }(),
         need15, {b.path, c.path}, {a.path}},
        {"grown or cut", all,
         [&] { auto m = disk; m[a.path] = changed(a, [](FileFacts& f) { f.identity.size += 1; }); return m; }(),
         need15, {b.path, c.path}, {a.path}},
        {"a link in its place", all,
         [&] { auto m = disk; m[a.path] = changed(a, [](FileFacts& f) { f.regular = false; }); return m; }(),
         need15, {b.path, c.path}, {a.path}},
        {"a second hard link made to it", all,
         [&] { auto m = disk; m[a.path] = changed(a, [](FileFacts& f) { f.links = 2; }); return m; }(),
         need15, {b.path, c.path}, {a.path}},
        {"another user's file", all,
         [&] { auto m = disk; m[a.path] = changed(a, [](FileFacts& f) { f.owner = 0; }); return m; }(),
         need15, {b.path, c.path}, {a.path}},
        {"another device (a filesystem mounted over the day folder)", all,
         [&] { auto m = disk; m[a.path] = changed(a, [](FileFacts& f) { f.identity.device = 8; }); return m; }(),
         need15, {b.path, c.path}, {a.path}},
        {"keep 1 day: everything older goes even when there is room", {entry(1, "100000.avi", kNow - 3 * 86400),
          entry(2, "100001.avi", kNow - 86401), entry(3, "100002.avi", kNow - 86399)},
         ours({entry(1, "100000.avi"), entry(2, "100001.avi"), entry(3, "100002.avi")}), {0, "", 1, kNow},
         {"100000.avi", "100001.avi"}, {}},
        {"keep days with the clock set back: the future is kept", {entry(1, "100000.avi", kNow + 5 * 86400)},
         ours({entry(1, "100000.avi")}), {0, "", 1, kNow}, {}, {}},
        {"keep days and room together", {entry(1, "100000.avi", kNow - 5 * 86400), entry(2, "100001.avi"),
          entry(3, "100002.avi")},
         ours({entry(1, "100000.avi"), entry(2, "100001.avi"), entry(3, "100002.avi")}), {15 * kMB, "", 2, kNow},
         {"100000.avi", "100001.avi"}, {}},
    };
    for (const Case& row : cases) {
        const auto plan = planDeletions(
            row.journal, row.request,
            [&](const std::string& path) -> std::optional<FileFacts> {
                const auto it = row.disk.find(path);
                return it == row.disk.end() ? std::nullopt : it->second;
            },
            kUs);
        EXPECT_EQ(paths(plan.remove), row.removed) << row.what;
        EXPECT_EQ(paths(plan.forget), row.forgotten) << row.what;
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
    small.identity.size = 80;
    auto big = entry(2, "100001.avi");
    big.identity.size = 160;
    // The largest of the last three, and an eighth on top; older ones do not count.
    EXPECT_EQ(nextSegmentEstimate({big, small, small, small}), 90u);
    EXPECT_EQ(nextSegmentEstimate({small, big, small}), 180u);
}

} // namespace
