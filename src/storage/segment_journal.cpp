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

// "hhnnss.avi" or "hhnnss-N.avi".
bool isSegmentLeaf(const std::string& leaf)
{
    constexpr std::string_view ext = ".avi";
    if (leaf.size() < 10 || !digits(leaf, 0, 6) || !leaf.ends_with(ext))
        return false;
    const std::string rest = leaf.substr(6, leaf.size() - 6 - ext.size());
    if (rest.empty())
        return true;
    return rest.size() >= 2 && rest[0] == '-' && rest[1] != '0' && digits(rest, 1, rest.size() - 1);
}

// "YYYY-MM-DD".
bool isDayFolder(const std::string& name)
{
    return name.size() == 10 && digits(name, 0, 4) && name[4] == '-' && digits(name, 5, 2) && name[7] == '-'
        && digits(name, 8, 2);
}

template <typename T>
bool number(std::istringstream& in, T& value)
{
    std::string word;
    if (!(in >> word))
        return false;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
}

} // namespace

const char* const kJournalName = ".recorder-segments";

bool isSegmentPath(const std::string& path)
{
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos)
        return isSegmentLeaf(path);
    return path.find('/', slash + 1) == std::string::npos && isDayFolder(path.substr(0, slash))
        && isSegmentLeaf(path.substr(slash + 1));
}

std::string entryLine(const JournalEntry& e)
{
    std::ostringstream line;
    line << "S " << e.order << ' ' << e.identity.device << ' ' << e.identity.inode << ' ' << e.identity.size << ' '
         << e.identity.ctimeSec << ' ' << e.identity.ctimeNsec << ' ' << e.finishedAt << ' ' << e.path << '\n';
    return line.str();
}

std::string doneLine(std::uint64_t order)
{
    return "D " + std::to_string(order) + '\n';
}

std::size_t journalLineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<JournalEntry> parseJournal(const std::string& text)
{
    std::map<std::uint64_t, JournalEntry> live;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // the rest was cut off before its newline
        std::istringstream in(text.substr(start, end - start));
        start = end + 1;
        std::string kind;
        in >> kind;
        JournalEntry e;
        if (!number(in, e.order))
            continue;
        if (kind == "D") {
            live.erase(e.order);
            continue;
        }
        std::string path, extra;
        if (kind != "S" || !number(in, e.identity.device) || !number(in, e.identity.inode)
            || !number(in, e.identity.size) || !number(in, e.identity.ctimeSec) || !number(in, e.identity.ctimeNsec)
            || !number(in, e.finishedAt) || !(in >> path) || (in >> extra) || !isSegmentPath(path))
            continue;
        e.path = path;
        live[e.order] = e; // a repeated order keeps the later line
    }
    std::vector<JournalEntry> entries;
    entries.reserve(live.size());
    for (auto& [order, entry] : live)
        entries.push_back(std::move(entry));
    return entries;
}

bool stillOurs(const JournalEntry& entry, const std::optional<FileFacts>& now, std::uint32_t ourUid)
{
    return now && now->regular && now->links == 1 && now->owner == ourUid && now->identity == entry.identity;
}

std::uint64_t nextOrder(const std::vector<JournalEntry>& entries)
{
    return entries.empty() ? 1 : entries.back().order + 1;
}

DeletionPlan planDeletions(const std::vector<JournalEntry>& entries, const RoomRequest& request,
                           const FactsFn& facts, std::uint32_t ourUid)
{
    DeletionPlan plan;
    const std::int64_t keepSeconds = request.keepDays ? std::int64_t(*request.keepDays) * 86400 : 0;
    for (const JournalEntry& entry : entries) {
        const bool needRoom = plan.freedBytes < request.bytesWanted;
        // A clock set back makes recent segments look as if from the future: they are kept.
        const bool expired = request.keepDays && request.now - entry.finishedAt > keepSeconds;
        if (!needRoom && !request.keepDays)
            break;
        if (!needRoom && !expired)
            continue;
        if (entry.path == request.recordingPath)
            continue;
        if (!stillOurs(entry, facts(entry.path), ourUid)) {
            plan.forget.push_back(entry);
            continue;
        }
        plan.remove.push_back(entry);
        plan.freedBytes += entry.identity.size;
    }
    if (plan.freedBytes < request.bytesWanted) {
        // Even all of ours would not make room: deleting them would lose recordings and still
        // record nothing. Only what is too old goes.
        std::erase_if(plan.remove, [&](const JournalEntry& e) {
            return !(request.keepDays && request.now - e.finishedAt > keepSeconds);
        });
        plan.freedBytes = 0;
        for (const JournalEntry& e : plan.remove)
            plan.freedBytes += e.identity.size;
    }
    return plan;
}

std::uint64_t nextSegmentEstimate(const std::vector<JournalEntry>& entries)
{
    std::uint64_t largest = 0;
    const std::size_t from = entries.size() > 3 ? entries.size() - 3 : 0;
    for (std::size_t i = from; i < entries.size(); ++i)
        largest = std::max(largest, entries[i].identity.size);
    return largest + largest / 8;
}

} // namespace storage
