// The words for each fault.
#include <conditional_access/fault.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

namespace conditional_access {

namespace {

// " on PID 0x0001", or nothing for a fault that belongs to no PID.
struct PID_words {
    explicit PID_words(std::uint16_t PID)
    {
        if (PID != no_PID) {
            std::snprintf(text.data(), text.size(), " on PID 0x%04x", unsigned{PID});
        }
    }
    std::array<char, 16> text{};
};

// How much of the section in progress a fault dropped, as " (183 of 192 bytes)" or
// " (2 of its first 3 bytes)".
struct held_words {
    explicit held_words(const fault& fault)
    {
        if (fault.section_size == 0) {
            std::snprintf(text.data(), text.size(), " (%u of its first 3 bytes)",
                          unsigned{fault.section_held});
        } else {
            std::snprintf(text.data(), text.size(), " (%u of %u bytes)",
                          unsigned{fault.section_held}, unsigned{fault.section_size});
        }
    }
    std::array<char, 32> text{};
};

// "12.345 s" from milliseconds.
struct seconds_words {
    explicit seconds_words(std::uint32_t milliseconds)
    {
        std::snprintf(text.data(), text.size(), "%u.%03u s", milliseconds / 1000U,
                      milliseconds % 1000U);
    }
    std::array<char, 24> text{};
};

// The words of a section cut short or left unfinished: where it ended, in its first 3 bytes
// (reference 0) or in its whole length.
int print_section_end_words(const fault& fault, const char* on_PID,
                            std::span<char, fault_reason_capacity> text)
{
    const unsigned value = fault.value;
    const unsigned reference = fault.reference;
    const char* what = fault.kind == fault_kind::section_cut_short ? "section cut short"
                                                                   : "input ends inside a section";
    if (reference == 0) {
        return std::snprintf(text.data(), text.size(),
                             "%s after %u of its first 3 bytes%s, section dropped", what, value,
                             on_PID);
    }
    return std::snprintf(text.data(), text.size(), "%s at %u of %u bytes%s, section dropped", what,
                         value, reference, on_PID);
}

} // namespace

std::string_view fault_reason(const fault& fault, std::span<char, fault_reason_capacity> text,
                              PID_in_reason said)
{
    const unsigned value = fault.value;
    const unsigned reference = fault.reference;
    const PID_words PID{fault.PID};
    const char* const on_PID = PID.text.data();
    // The checks of a whole section and of its structure.
    const char* const on_checked_PID = said == PID_in_reason::always ? on_PID : "";
    const held_words held{fault};
    const bool dropped_section = fault.section_held > 0;
    const char* const with_section = dropped_section ? " with the section in progress" : "";
    const char* const section_held = dropped_section ? held.text.data() : "";
    const seconds_words duration{fault.reference};
    const char* const seconds = duration.text.data();
    int length = 0;
    switch (fault.kind) {
    case fault_kind::sync_lost:
        length =
            std::snprintf(text.data(), text.size(),
                          "lost sync: 0x%02x where the sync byte 0x%02x was due", value, reference);
        break;
    case fault_kind::short_tail:
        length = std::snprintf(text.data(), text.size(), "%u %s after the last whole packet", value,
                               value == 1 ? "byte" : "bytes");
        break;
    case fault_kind::transport_error:
        length = std::snprintf(text.data(), text.size(),
                               "transport_error_indicator 1%s, packet dropped%s%s", on_PID,
                               with_section, section_held);
        break;
    case fault_kind::no_adaptation_field_or_payload:
        length = std::snprintf(text.data(), text.size(),
                               "adaptation_field_control '00'%s, packet dropped", on_PID);
        break;
    case fault_kind::adaptation_field_too_long:
        length = std::snprintf(text.data(), text.size(),
                               "adaptation_field_length %u over %u%s, packet dropped%s%s", value,
                               reference, on_PID, with_section, section_held);
        break;
    case fault_kind::continuity_counter:
        length = std::snprintf(
            text.data(), text.size(), "continuity_counter %u after %u%s%s%s", value, reference,
            on_PID, dropped_section ? ", section in progress dropped" : "", section_held);
        break;
    case fault_kind::scrambled:
        length = std::snprintf(text.data(), text.size(),
                               "transport_scrambling_control '%u%u'%s, payload dropped%s%s",
                               value >> 1U & 1U, value & 1U, on_PID, with_section, section_held);
        break;
    case fault_kind::pointer_field_too_large:
        length = std::snprintf(text.data(), text.size(),
                               "pointer_field %u past the %u payload bytes after it%s, packet "
                               "dropped%s%s",
                               value, reference, on_PID, with_section, section_held);
        break;
    case fault_kind::section_cut_short:
    case fault_kind::section_unfinished:
        length = print_section_end_words(fault, on_PID, text);
        break;
    case fault_kind::section_length_too_large:
        length =
            std::snprintf(text.data(), text.size(), "section_length %u over %u%s, section dropped",
                          value, reference, on_PID);
        break;
    case fault_kind::wrong_table_id:
        length = std::snprintf(text.data(), text.size(),
                               "table_id 0x%02x%s is not 0x%02x, section dropped", value,
                               on_checked_PID, reference);
        break;
    case fault_kind::section_syntax_indicator_0:
        length = std::snprintf(text.data(), text.size(),
                               "section_syntax_indicator 0%s, section dropped", on_checked_PID);
        break;
    case fault_kind::section_length_too_small:
        length =
            std::snprintf(text.data(), text.size(), "section_length %u below %u%s, section dropped",
                          value, reference, on_checked_PID);
        break;
    case fault_kind::wrong_crc_32:
        length = std::snprintf(text.data(), text.size(),
                               "CRC_32 0x%08x%s is wrong, section dropped", value, on_checked_PID);
        break;
    case fault_kind::descriptor_past_area:
        length = std::snprintf(text.data(), text.size(),
                               "descriptor at byte %u of the %u-byte descriptor area%s runs past "
                               "its end, descriptors from there not printed",
                               value, reference, on_checked_PID);
        break;
    case fault_kind::program_loop_past_end:
        length = std::snprintf(text.data(), text.size(),
                               "program loop entry at byte %u of the %u-byte loop%s runs past its "
                               "end, section dropped",
                               value, reference, on_checked_PID);
        break;
    case fault_kind::program_info_past_end:
        length = std::snprintf(text.data(), text.size(),
                               "program_info_length %u%s past the %u bytes before the program loop "
                               "and CRC_32 can hold, section dropped",
                               value, on_checked_PID, reference);
        break;
    case fault_kind::PAT_missing:
        length =
            std::snprintf(text.data(), text.size(), "no PAT%s in %s of stream", on_PID, seconds);
        break;
    case fault_kind::PMT_missing:
        length = std::snprintf(text.data(), text.size(),
                               "no PMT of program 0x%04x (%u)%s in %s of stream", value, value,
                               on_PID, seconds);
        break;
    case fault_kind::scrambled_without_CAT:
        length = std::snprintf(text.data(), text.size(),
                               "transport_scrambling_control '%u%u'%s, but no CAT in %s of stream",
                               value >> 1U & 1U, value & 1U, on_PID, seconds);
        break;
    case fault_kind::CA_PID_reserved:
        length = std::snprintf(text.data(), text.size(),
                               "CA_PID 0x%04x of CA system 0x%04x is reserved for PSI and SI",
                               unsigned{fault.PID}, value);
        break;
    case fault_kind::ECM_PID_without_packets:
    case fault_kind::EMM_PID_without_packets:
        length = std::snprintf(text.data(), text.size(),
                               "no packet on %s PID 0x%04x of CA system 0x%04x in %s",
                               fault.kind == fault_kind::ECM_PID_without_packets ? "ECM" : "EMM",
                               unsigned{fault.PID}, value, seconds);
        break;
    case fault_kind::scrambled_without_CA_descriptor:
        length = std::snprintf(text.data(), text.size(),
                               "scrambled packets%s, an elementary stream of program 0x%04x (%u), "
                               "and no CA descriptor for it",
                               on_PID, value, value);
        break;
    case fault_kind::reserved_scrambling_control:
        length = std::snprintf(text.data(), text.size(),
                               "reserved transport_scrambling_control '01'%s", on_PID);
        break;
    case fault_kind::ECM_not_renewed:
        length = std::snprintf(text.data(), text.size(),
                               "ECM PID 0x%04x of CA system 0x%04x not renewed between two "
                               "parity changes of PID 0x%04x",
                               unsigned{fault.PID}, reference, value);
        break;
    case fault_kind::PAT_interval:
    case fault_kind::PMT_interval: {
        const seconds_words gap{fault.value};
        length = std::snprintf(text.data(), text.size(),
                               "no %s section%s for %s, over 0.500 s (%u section%s in all)",
                               fault.kind == fault_kind::PAT_interval ? "PAT" : "PMT", on_PID,
                               gap.text.data(), reference, reference == 1 ? "" : "s");
        break;
    }
    case fault_kind::PCR_interval:
        length = std::snprintf(
            text.data(), text.size(), "PCRs%s up to %u.%03u ms apart, %u step%s over 40 ms", on_PID,
            value / 27'000U, value % 27'000U / 27U, reference, reference == 1 ? "" : "s");
        break;
    case fault_kind::PCR_discontinuity:
        length = std::snprintf(text.data(), text.size(),
                               "%u PCR step%s%s over 100 ms without discontinuity_indicator", value,
                               value == 1 ? "" : "s", on_PID);
        break;
    case fault_kind::datagram_not_transport_stream:
        length = value == 0 ? std::snprintf(text.data(), text.size(), "empty datagram, dropped")
                            : std::snprintf(text.data(), text.size(),
                                            "datagram of %u bytes starting 0x%02x holds neither "
                                            "transport packets nor RTP of payload type 33, dropped",
                                            value, reference);
        break;
    case fault_kind::datagram_not_RTP:
        length = std::snprintf(text.data(), text.size(),
                               "datagram of %u bytes is not an RTP packet, dropped", value);
        break;
    case fault_kind::RTP_duplicate:
        length = std::snprintf(text.data(), text.size(),
                               "RTP sequence_number %u repeated, datagram dropped", value);
        break;
    case fault_kind::RTP_packets_lost:
        length = std::snprintf(text.data(), text.size(), "%u RTP %s lost before sequence_number %u",
                               value, value == 1 ? "datagram" : "datagrams", reference);
        break;
    case fault_kind::RTP_sequence_restart:
        length = std::snprintf(text.data(), text.size(),
                               "RTP sequence_number %u after %u: the sender restarted", value,
                               reference);
        break;
    case fault_kind::RTP_out_of_order:
        length = std::snprintf(text.data(), text.size(),
                               "RTP sequence_number %u late after %u, datagram dropped", value,
                               reference);
        break;
    case fault_kind::input_stalled: {
        const seconds_words silence{fault.value};
        length = std::snprintf(text.data(), text.size(), "no datagram for %s", silence.text.data());
        break;
    }
    case fault_kind::service_loop_past_end:
        length = std::snprintf(text.data(), text.size(),
                               "service loop entry at byte %u of the %u-byte loop%s runs past its "
                               "end, section dropped",
                               value, reference, on_checked_PID);
        break;
    }
    if (length < 0) {
        return {};
    }
    return {text.data(), std::min(static_cast<std::size_t>(length), text.size() - 1)};
}

std::string_view fault_reason(const fault& fault, std::span<char, fault_reason_capacity> text)
{
    return fault_reason(fault, text, PID_in_reason::but_section_checks);
}

} // namespace conditional_access
