/*
 * Keeps a text list of damaged packs for each account number, one line with file name and hex id
 * per pack. Noting packs reads the old list, adds the new pairs and replaces the file, so entries
 * accumulate. Reading and noting accept the same two file names.
 */
#include "ops/DamagedPacks.h"

#include "platform/FileSystem.h"
#include "volumes/Sha256.h"

#include <fstream>
#include <sstream>

namespace yunxia {

namespace {

constexpr const char* kListName = "damaged-packs";

std::string ListPath(const std::string& cacheHome, std::uint32_t qq)
{
    return JoinPath(JoinPath(JoinPath(cacheHome, "yunxia"), std::to_string(qq)), kListName);
}

bool IsListedFile(const std::string& file) { return file == "user.db" || file == "msg.db"; }

} // namespace

DamagedPacks ReadDamagedPacks(const std::string& cacheHome, std::uint32_t qq)
{
    DamagedPacks packs;
    if (cacheHome.empty())
        return packs;
    std::ifstream in(ListPath(cacheHome, qq));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file, hex, rest;
        RepoId id;
        // A line needs exactly two fields; a third word drops that line alone. A file that cannot
        // be opened yields no lines and so an empty list.
        if (fields >> file >> hex && !(fields >> rest) && IsListedFile(file) && ParseHex(hex, id))
            packs.emplace(file, id);
    }
    return packs;
}

bool NoteDamagedPacks(const std::string& cacheHome, std::uint32_t qq, const DamagedPacks& packs)
{
    if (cacheHome.empty())
        return false;
    DamagedPacks all = ReadDamagedPacks(cacheHome, qq);
    const std::size_t before = all.size();
    for (const auto& pack : packs)
        if (IsListedFile(pack.first))
            all.insert(pack);
    // The set ignores duplicates, so an equal count means nothing new and the file is left alone.
    if (all.size() == before)
        return true;
    std::string folder = cacheHome;
    if (!IsFolder(folder) && !MakeFolder(folder))
        return false;
    // The folders are made from the top down, in the nesting ListPath uses.
    for (const std::string& level : { std::string("yunxia"), std::to_string(qq) }) {
        folder = JoinPath(folder, level);
        if (!IsFolder(folder) && !MakeFolder(folder))
            return false;
    }
    std::string text;
    for (const auto& [file, id] : all)
        text += file + " " + HexText(id) + "\n";
    CReplacementFile list(ListPath(cacheHome, qq));
    return list.Open() && list.Write({ reinterpret_cast<const unsigned char*>(text.data()), text.size() }) && list.Commit();
}

} // namespace yunxia
