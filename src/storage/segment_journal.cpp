/*
 * Turns index lines into entries and back, and decides which segments may go. parseIndex replays
 * the lines into a map keyed by order number, so its live entries come out oldest first;
 * nextOrder, nextSegmentEstimate and planDeletions rely on that sorting. Nothing here touches the
 * disk: what a file holds now comes through the facts callback, and time, boot id, user id and
 * folder token are passed in. The line writers and parseIndex must change together, since a line
 * with a missing or extra field is dropped.
 */
#include "storage/segment_journal.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>

namespace storage {
namespace {

bool digits(const std::string& text, std::size_t from, std::size_t count)
{
    if (from + count > text.size())
        return false;
    return std::all_of(text.begin() + from, text.begin() + from + count,
                       [](char c) { return c >= '0' && c <= '9'; });
}

// "-N" with N a positive number without leading zeros.
bool isNumberSuffix(const std::string& rest)
{
    return rest.size() >= 2 && rest[0] == '-' && rest[1] != '0' && digits(rest, 1, rest.size() - 1);
}

// The whole word must convert: "12x", a value too large for T, and "-1" for an unsigned T all
// fail.
template <typename T>
bool number(std::istringstream& in, T& value)
{
    std::string word;
    if (!(in >> word))
        return false;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool isSegmentLeaf(const std::string& leaf)
{
    constexpr std::string_view ext = ".avi";
    // Ten is six digits plus ".avi", which also keeps the subtraction below from wrapping.
    // "120000-2.avi" has 12 characters, so rest is the 2 from position 6, "-2".
    if (leaf.size() < 10 || !digits(leaf, 0, 6) || !leaf.ends_with(ext))
        return false;
    const std::string rest = leaf.substr(6, leaf.size() - 6 - ext.size());
    return rest.empty() || isNumberSuffix(rest);
}

bool isDayFolderName(const std::string& name)
{
    if (name.size() < 10 || !digits(name, 0, 4) || name[4] != '-' || !digits(name, 5, 2) || name[7] != '-'
        || !digits(name, 8, 2))
        return false;
    return name.size() == 10 || isNumberSuffix(name.substr(10));
}

const char* const kJournalName = ".recorder-segments";

bool isSegmentPath(const std::string& path)
{
    // A second slash is refused, and a leading one leaves an empty day name, which fails the
    // length check.
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos)
        return isSegmentLeaf(path);
    return path.find('/', slash + 1) == std::string::npos && isDayFolderName(path.substr(0, slash))
        && isSegmentLeaf(path.substr(slash + 1));
}

std::string entryLine(const JournalEntry& e)
{
    std::ostringstream line;
    line << (e.marked ? "R " : "S ") << e.order << ' ' << e.identity.device << ' ' << e.identity.inode << ' '
         << e.identity.size << ' ' << e.identity.ctimeSec << ' ' << e.identity.ctimeNsec << ' ' << e.finishedAt << ' ';
    // Fields are split at spaces when read back, so a marked entry needs a non-empty bootId
    // without spaces; leastAge takes "-" as unknown.
    if (e.marked)
        line << e.bootId << ' ' << e.bootSeconds << ' ';
    line << e.path << '\n';
    return line.str();
}

std::string doneLine(std::uint64_t order)
{
    return "D " + std::to_string(order) + '\n';
}

std::string issuedLine(std::uint64_t order)
{
    return "N " + std::to_string(order) + '\n';
}

std::string tokenLine(const FolderToken& token)
{
    static const char* const hex = "0123456789abcdef";
    std::string line = "T ";
    for (std::uint8_t byte : token) {
        line += hex[byte >> 4];
        line += hex[byte & 15];
    }
    return line + '\n';
}

std::size_t journalLineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

IndexText parseIndex(const std::string& text)
{
    IndexText index;
    std::map<std::uint64_t, JournalEntry> live;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // the rest was cut off before its newline
        ++index.lines;
        std::istringstream in(text.substr(start, end - start));
        start = end + 1;
        std::string kind;
        in >> kind;
        if (kind == "T") {
            std::string hex, extra;
            // A malformed T line leaves token unset, so a later good one can still supply it.
            if (index.token || !(in >> hex) || (in >> extra) || hex.size() != 32)
                continue;
            FolderToken token{};
            bool valid = true;
            for (std::size_t i = 0; i < token.size() && valid; ++i) {
                const int high = hexValue(hex[2 * i]), low = hexValue(hex[2 * i + 1]);
                valid = high >= 0 && low >= 0;
                token[i] = std::uint8_t(high << 4 | low);
            }
            if (valid)
                index.token = token;
            continue;
        }
        JournalEntry e;
        if (!number(in, e.order) || e.order == 0)
            continue;
        if (kind == "D" || kind == "N") {
            std::string extra;
            if (in >> extra)
                continue;
            // Raised for D as well, so the number of a deleted segment still counts. After "N 7",
            // an R line for 7 and "D 7", order 7 is neither live nor pending, but highestOrder is
            // at least 7.
            index.highestOrder = std::max(index.highestOrder, e.order);
            if (kind == "D") {
                live.erase(e.order);
                index.pending.erase(e.order);
            } else if (!live.count(e.order)) {
                index.pending.insert(e.order);
            }
            continue;
        }
        e.marked = kind == "R";
        std::string path, extra;
        // Reads in the order entryLine writes, with the boot fields only for R. isSegmentPath
        // keeps a damaged index from naming anything but a segment.
        if ((kind != "S" && kind != "R") || !number(in, e.identity.device) || !number(in, e.identity.inode)
            || !number(in, e.identity.size) || !number(in, e.identity.ctimeSec) || !number(in, e.identity.ctimeNsec)
            || !number(in, e.finishedAt) || (e.marked && (!(in >> e.bootId) || !number(in, e.bootSeconds)))
            || !(in >> path) || (in >> extra) || !isSegmentPath(path))
            continue;
        e.path = path;
        index.highestOrder = std::max(index.highestOrder, e.order);
        index.pending.erase(e.order);
        live[e.order] = e; // a repeated order keeps the later line
    }
    index.live.reserve(live.size());
    for (auto& [order, entry] : live)
        index.live.push_back(std::move(entry));
    return index;
}

std::vector<JournalEntry> parseJournal(const std::string& text)
{
    return parseIndex(text).live;
}

bool stillOurs(const JournalEntry& entry, const std::optional<FileFacts>& now, std::uint32_t ourUid,
               const std::optional<FolderToken>& token)
{
    if (!now || !now->regular || now->links != 1 || now->owner != ourUid)
        return false;
    // Without a mark every identity field must match, so even a chmod, which changes ctime, ends
    // the claim.
    if (!entry.marked)
        return now->identity == entry.identity;
    // Without a token no marked entry is ours. Size and inode are not compared here; the mark
    // decides.
    return token && now->mark && now->mark->token == *token && now->mark->order == entry.order;
}

std::uint64_t nextOrder(const std::vector<JournalEntry>& entries)
{
    return entries.empty() ? 1 : entries.back().order + 1;
}

std::optional<std::int64_t> leastAge(const JournalEntry& entry, const std::vector<JournalEntry>& entries,
                                     const RoomRequest& request)
{
    const auto unknown = [](const std::string& id) { return id.empty() || id == "-"; };
    if (!entry.marked || unknown(entry.bootId) || unknown(request.bootId))
        return std::nullopt;
    if (entry.bootId == request.bootId)
        return std::max<std::int64_t>(0, request.now - entry.bootSeconds);
    // An earlier boot: this boot so far, and what that boot ran after this segment.
    std::int64_t lastOfThatBoot = entry.bootSeconds;
    for (const JournalEntry& other : entries)
        if (other.bootId == entry.bootId)
            lastOfThatBoot = std::max(lastOfThatBoot, other.bootSeconds);
    // Time switched off and boots in between are not counted, so this is a lower bound: finished
    // at 1000, last segment of that boot at 5000, now 600 gives 600 + 4000 = 4600 seconds.
    return std::max<std::int64_t>(0, request.now) + (lastOfThatBoot - entry.bootSeconds);
}

DeletionPlan planDeletions(const std::vector<JournalEntry>& entries, const RoomRequest& request,
                           const FactsFn& facts, std::uint32_t ourUid, const std::optional<FolderToken>& token)
{
    DeletionPlan plan;
    const std::int64_t keepSeconds = request.keepDays ? std::int64_t(*request.keepDays) * 86400 : 0;
    const auto expired = [&](const JournalEntry& entry) {
        if (!request.keepDays)
            return false;
        const auto age = leastAge(entry, entries, request);
        // An unknown age counts as not expired, so such an entry goes only to make room.
        return age && *age > keepSeconds;
    };
    for (const JournalEntry& entry : entries) {
        // Tested before each entry, so the total may overshoot: with 250 wanted and three segments
        // of 100, the test sees 0, 100 and 200, and all three are planned.
        const bool needRoom = plan.freedBytes < request.bytesWanted;
        if (!needRoom && !request.keepDays)
            break;
        // Once there is room the walk goes on only for expired entries; others are passed over
        // without asking for facts, so they are not forgotten either.
        if (!needRoom && !expired(entry))
            continue;
        // Must come before the facts check, so the segment being recorded is neither removed nor
        // forgotten.
        if (entry.path == request.recordingPath)
            continue;
        if (!stillOurs(entry, facts(entry.path), ourUid, token)) {
            plan.forget.push_back(entry);
            continue;
        }
        plan.remove.push_back(entry);
        plan.freedBytes += entry.identity.size;
    }
    if (plan.freedBytes < request.bytesWanted) {
        // Even all of ours would not make room: deleting them would lose recordings and still
        // record nothing. Only what is too old goes.
        std::erase_if(plan.remove, [&](const JournalEntry& e) { return !expired(e); });
        // Recounted to match what is left in remove; the forget list stays as it was.
        plan.freedBytes = 0;
        for (const JournalEntry& e : plan.remove)
            plan.freedBytes += e.identity.size;
    }
    return plan;
}

std::uint64_t nextSegmentEstimate(const std::vector<JournalEntry>& entries)
{
    std::uint64_t largest = 0;
    // Sizes 900, 100, 200, 160 use the last three: 200 + 25 = 225. No entries give 0.
    const std::size_t from = entries.size() > 3 ? entries.size() - 3 : 0;
    for (std::size_t i = from; i < entries.size(); ++i)
        largest = std::max(largest, entries[i].identity.size);
    return largest + largest / 8;
}

} // namespace storage
