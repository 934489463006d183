// The allocations of CA_system_ID values, as ETSI TS 101 162 (Digital Video Broadcasting (DVB);
// Allocation of identifiers and codes for DVB systems) lists them: the families of 256 IDs by
// the first byte, and the smaller allocations after 0x4700 that receivers meet. IDs in no
// allocation here have no name.
#include <conditional_access/ca_system_names.hpp>

#include <algorithm>
#include <array>
#include <iterator>

namespace conditional_access {

namespace {

// Turns a CA_system_ID into the name of its system or of the allocation's holder, by binary search
// in a constant table of inclusive ID ranges. Both public functions go through allocation_of,
// which finds the one row that could hold the ID and then checks the end of its range. The search
// depends on the rows being in ascending order without overlap, so a new row has to go in at its
// place by `first`. Ranges may be as small as a single ID, with `first` equal to `last`, and there
// are gaps between them.
struct CA_system_allocation {
    std::uint16_t first;
    std::uint16_t last;
    std::string_view name;   // as users call the system
    std::string_view holder; // as the allocation names it
};

// In ascending order, none overlapping another: looked up by the first ID of each.
constexpr auto allocations = std::to_array<CA_system_allocation>({
    {0x0100, 0x01FF, "Seca Mediaguard", "Canal Plus"},
    {0x0200, 0x02FF, "CCETT", "CCETT"},
    {0x0300, 0x03FF, "Deutsche Telekom", "Deutsche Telekom"},
    {0x0400, 0x04FF, "Eurodec", "Eurodec"},
    {0x0500, 0x05FF, "Viaccess", "France Telecom"},
    {0x0600, 0x06FF, "Irdeto", "Irdeto"},
    {0x0700, 0x07FF, "DigiCipher 2", "Jerrold/GI/Motorola"},
    {0x0800, 0x08FF, "Matra", "Matra Communication"},
    {0x0900, 0x09FF, "Videoguard", "News Datacom"},
    {0x0A00, 0x0AFF, "Nokia", "Nokia"},
    {0x0B00, 0x0BFF, "Conax", "Norwegian Telekom"},
    {0x0C00, 0x0CFF, "NTL", "NTL"},
    {0x0D00, 0x0DFF, "Cryptoworks", "Philips"},
    {0x0E00, 0x0EFF, "PowerVu", "Scientific Atlanta"},
    {0x0F00, 0x0FFF, "Sony", "Sony"},
    {0x1000, 0x10FF, "Tandberg", "Tandberg Television"},
    {0x1100, 0x11FF, "Thomson", "Thomson"},
    {0x1200, 0x12FF, "TV/Com", "TV/Com"},
    {0x1300, 0x13FF, "HPT", "HPT - Croatian Post and Telecommunications"},
    {0x1400, 0x14FF, "HRT", "HRT - Croatian Radio and Television"},
    {0x1500, 0x15FF, "IBM", "IBM"},
    {0x1600, 0x16FF, "Nera", "Nera"},
    {0x1700, 0x17FF, "BetaCrypt", "BetaTechnik"},
    {0x1800, 0x18FF, "Nagravision", "Kudelski SA"},
    {0x1900, 0x19FF, "Titan", "Titan Information Systems"},
    {0x2000, 0x20FF, "Telefonica", "Telefonica Servicios Audiovisuales"},
    {0x2100, 0x21FF, "Stentor", "STENTOR (France Telecom, CNES and DGA)"},
    {0x2200, 0x22FF, "Scopus", "Scopus Network Technologies"},
    {0x2300, 0x23FF, "BARCO", "BARCO AS"},
    {0x2400, 0x24FF, "StarGuide", "StarGuide Digital Networks"},
    {0x2500, 0x25FF, "Mentor", "Mentor Data System, Inc."},
    {0x2600, 0x26FF, "BISS", "European Broadcasting Union"},
    {0x4700, 0x47FF, "General Instrument", "General Instrument"},
    {0x4800, 0x48FF, "Telemann", "Telemann"},
    {0x4900, 0x49FF, "DVN", "Digital TV Industry Alliance of China"},
    {0x4A00, 0x4A0F, "Tongfang", "Tsinghua TongFang"},
    {0x4A10, 0x4A1F, "Easycas", "Easycas"},
    {0x4A20, 0x4A2F, "AlphaCrypt", "AlphaCrypt"},
    {0x4A30, 0x4A3F, "DVN Holdings", "DVN Holdings"},
    {0x4A40, 0x4A4F, "ADT", "Shanghai Advanced Digital Technology Co. Ltd."},
    {0x4A50, 0x4A5F, "Kingsky", "Shenzhen Kingsky Company (China) Ltd"},
    {0x4A60, 0x4A6F, "@SKY", "@SKY"},
    {0x4A70, 0x4A7F, "DreamCrypt", "DreamCrypt"},
    {0x4A80, 0x4A8F, "THALESCrypt", "THALESCrypt"},
    {0x4A90, 0x4A9F, "Runcom", "Runcom Technologies"},
    {0x4AA0, 0x4AAF, "SIDSA", "SIDSA"},
    {0x4AB0, 0x4ABF, "Comvenient", "Beijing Compunicate Technology Inc."},
    {0x4AC0, 0x4ACF, "Latens", "Latens Systems Ltd"},
    {0x4AD0, 0x4AD1, "XCrypt", "XCrypt Inc."},
    {0x4AD2, 0x4AD3, "Beijing Digital Video Technology",
     "Beijing Digital Video Technology Co., Ltd."},
    {0x4AD4, 0x4AD5, "Widevine", "Widevine Technologies, Inc."},
    {0x4AD6, 0x4AD7, "SK Telecom", "SK Telecom Co., Ltd."},
    {0x4AD8, 0x4AD9, "Enigma", "Enigma Systems"},
    {0x4ADA, 0x4ADA, "Wyplay", "Wyplay SAS"},
    {0x4ADB, 0x4ADB, "Jinan Taixin", "Jinan Taixin Electronics, Co., Ltd."},
    {0x4ADC, 0x4ADC, "LogiWays", "LogiWays"},
    {0x4ADD, 0x4ADD, "ATSC System Renewability Message", "ATSC System Renewability Message"},
    {0x4ADE, 0x4ADE, "CerberCrypt", "CerberCrypt"},
    {0x4ADF, 0x4ADF, "Caston", "Caston Co., Ltd."},
    {0x4AE0, 0x4AE1, "DRE-Crypt", "Digi Raum Electronics AG"},
    {0x4AE2, 0x4AE3, "Microsoft", "Microsoft Corp."},
    {0x4AE4, 0x4AE4, "Coretrust", "Coretrust, Inc."},
    {0x4AE5, 0x4AE5, "IK SATPROF", "IK SATPROF"},
    {0x4AE6, 0x4AE6, "SypherMedia", "SypherMedia International"},
    {0x4AE7, 0x4AE7, "Ewider", "Guangzhou Ewider Technology Corporation Limited"},
    {0x4AE8, 0x4AE8, "FG Digital", "FG DIGITAL Ltd."},
    {0x4AE9, 0x4AE9, "Dreamer-i", "Dreamer-i Co., Ltd."},
    {0x4AEA, 0x4AEA, "Cryptoguard", "Cryptoguard AB"},
    {0x4AEB, 0x4AEB, "Abel DRM", "Abel DRM Systems AS"},
    {0x4AEC, 0x4AEC, "FTS DVL", "FTS DVL SRL"},
    {0x4AFC, 0x4AFC, "Panaccess", "Panaccess Systems GmbH"},
    {0x5601, 0x5601, "Verimatrix", "Verimatrix, Inc."},
});

static_assert(std::is_sorted(allocations.begin(), allocations.end(),
                             [](const CA_system_allocation& a, const CA_system_allocation& b) {
                                 return a.last < b.first;
                             }));

// The allocation that holds `CA_system_ID`, or null.
const CA_system_allocation* allocation_of(std::uint16_t CA_system_ID)
{
    // The first allocation that starts after the ID; the one before it may hold it.
    const auto* const after =
        std::upper_bound(allocations.begin(), allocations.end(), CA_system_ID,
                         [](std::uint16_t ID, const CA_system_allocation& allocation) {
                             // An ID equal to `first` is not less than it, so the search passes
                             // that row and the step back lands on it. For 0x4AD4 the search stops
                             // at the row that starts at 0x4AD6, and the row before it, 0x4AD4 to
                             // 0x4AD5, is the one wanted.
                             return ID < allocation.first;
                         });
    // An ID below the first row, such as 0x00FF, has no row before it, and std::prev of the
    // beginning would leave the array.
    if (after == allocations.begin()) {
        return nullptr;
    }
    // When no row starts after the ID, `after` is the end and this is the last row, so IDs from
    // 0x5601 up need no case of their own.
    const CA_system_allocation& before = *std::prev(after);
    // The row found starts at or below the ID but may end before it. 0x1A00 falls in a gap: the
    // row before it ends at 0x19FF, so the result is null. 0x5602 lies past the last row and gives
    // null in the same way.
    return CA_system_ID <= before.last ? &before : nullptr;
}

} // namespace

// An ID without an allocation gives an empty view, which callers can test with empty(). Otherwise
// the view refers to a string literal in the table, so it stays valid for the whole run and
// nothing has to be freed.
std::string_view CA_system_name(std::uint16_t CA_system_ID)
{
    const CA_system_allocation* allocation = allocation_of(CA_system_ID);
    return allocation == nullptr ? std::string_view{} : allocation->name;
}

// Same lookup and same empty result as CA_system_name, but with the holder's text, which differs
// from the name in many rows.
std::string_view CA_system_holder(std::uint16_t CA_system_ID)
{
    const CA_system_allocation* allocation = allocation_of(CA_system_ID);
    return allocation == nullptr ? std::string_view{} : allocation->holder;
}

} // namespace conditional_access
