// The words for each fault, by the family that finds it.
#include <conditional_access/datagram_reader.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/watched_conditions.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

namespace conditional_access {

namespace {

using reason_text = std::span<char, fault_reason_capacity>;

// " on PID 0x0001", or nothing for a fault that belongs to no PID.
struct PID_words {
    // The text is zeroed before this body runs, so for no_PID it is already a valid empty string
    // that can go into a "%s" unchanged.
    explicit PID_words(std::uint16_t PID)
    {
        if (PID != no_PID) {
            // Four hex digits hold every 16-bit value, so the words take 14 characters and the
            // terminating null, within the 16 of the array.
            std::snprintf(text.data(), text.size(), " on PID 0x%04x", unsigned{PID});
        }
    }
    std::array<char, 16> text{};
};

// How much of the section in progress a fault dropped, after `before`: " with the section in
// progress (183 of 192 bytes)" or ", section in progress dropped (2 of its first 3 bytes)";
// nothing when none was in progress.
struct dropped_words {
    // The caller passes the opening words because they differ by sentence: a dropped packet takes
    // the section "with" it, while a continuity fault reports the dropped section in a clause of
    // its own.
    dropped_words(const fault& fault, const char* before)
    {
        if (fault.section_held == 0) {
            return;
        }
        // A section's length stands in its first 3 bytes, so a size of 0 means that too few of
        // them had arrived to know it. Held 2 and size 0 gives "(2 of its first 3 bytes)"; held
        // 183 and size 192 gives "(183 of 192 bytes)".
        if (fault.section_size == 0) {
            std::snprintf(text.data(), text.size(), "%s (%u of its first 3 bytes)", before,
                          unsigned{fault.section_held});
        } else {
            std::snprintf(text.data(), text.size(), "%s (%u of %u bytes)", before,
                          unsigned{fault.section_held}, unsigned{fault.section_size});
        }
    }
    std::array<char, 64> text{};
};

// "12.345 s" from milliseconds.
struct seconds_words {
    explicit seconds_words(std::uint32_t milliseconds)
    {
        // The remainder is padded to three digits, without which 12045 ms would read "12.45 s" and
        // not "12.045 s". The largest 32-bit value gives "4294967.295 s", which fits.
        std::snprintf(text.data(), text.size(), "%u.%03u s", milliseconds / 1000U,
                      milliseconds % 1000U);
    }
    std::array<char, 24> text{};
};

// "transport_scrambling_control '10'": its two bits.
struct scrambling_words {
    explicit scrambling_words(std::uint32_t value)
    {
        // Shifts bind tighter than &, so this takes bit 1 and then bit 0: a value of 2 prints '10'
        // and 3 prints '11'. Higher bits are ignored.
        std::snprintf(text.data(), text.size(), "transport_scrambling_control '%u%u'",
                      value >> 1U & 1U, value & 1U);
    }
    std::array<char, 40> text{};
};

// Like the other functions for a family, it writes into the caller's buffer and returns what
// snprintf returns: the full length the words need, even when they were cut, or a negative number
// on failure. fault_reason turns that into a view.
int framing_words(const fault& fault, const char* on_PID, reason_text text)
{
    if (fault.kind == fault_kind::no_packets) {
        // The offset is the input's length, which 32 bits need not hold.
        return std::snprintf(text.data(), text.size(), "no transport packet in %llu %s%s",
                             static_cast<unsigned long long>(fault.offset),
                             fault.offset == 1 ? "byte" : "bytes", on_PID);
    }
    // Here value is the byte found and reference the sync byte expected. The PID is not put into
    // these words, nor into those of the trailing bytes below.
    if (fault.kind == fault_kind::sync_lost) {
        return std::snprintf(text.data(), text.size(),
                             "lost sync: 0x%02x where the sync byte 0x%02x was due",
                             unsigned{fault.value}, unsigned{fault.reference});
    }
    // What remains is input that ends in part of a packet, with value counting the bytes left
    // over.
    return std::snprintf(text.data(), text.size(), "%u %s after the last whole packet",
                         unsigned{fault.value}, fault.value == 1 ? "byte" : "bytes");
}

// The words of a section cut short or left unfinished: where it ended, in its first 3 bytes
// (reference 0) or in its whole length.
int section_end_words(const fault& fault, const char* on_PID, reason_text text)
{
    const char* what = fault.kind == fault_kind::section_cut_short ? "section cut short"
                                                                   : "input ends inside a section";
    // The same two forms as in dropped_words, with value as the bytes held and reference as the
    // whole size: value 2 and reference 0 gives "after 2 of its first 3 bytes", value 183 and
    // reference 192 gives "at 183 of 192 bytes".
    if (fault.reference == 0) {
        return std::snprintf(text.data(), text.size(),
                             "%s after %u of its first 3 bytes%s, section dropped", what,
                             unsigned{fault.value}, on_PID);
    }
    return std::snprintf(text.data(), text.size(), "%s at %u of %u bytes%s, section dropped", what,
                         unsigned{fault.value}, unsigned{fault.reference}, on_PID);
}

// What value and reference mean depends on the kind, so each case has to pass them in the order of
// its own sentence. The PID and the dropped section are strings that may be empty, which lets one
// format serve with and without them.
int packet_words(const fault& fault, const char* on_PID, reason_text text)
{
    const unsigned value = fault.value;
    const unsigned reference = fault.reference;
    // A named local, since with_section points into its text and is used in several cases below;
    // as a temporary it would be gone after this statement.
    const dropped_words dropped{fault, " with the section in progress"};
    const char* const with_section = dropped.text.data();
    switch (fault.kind) {
    case fault_kind::transport_error:
        return std::snprintf(text.data(), text.size(),
                             "transport_error_indicator 1%s, packet dropped%s", on_PID,
                             with_section);
    // This sentence does not mention a section in progress, even if the fault carries the count of
    // its bytes.
    case fault_kind::no_adaptation_field_or_payload:
        return std::snprintf(text.data(), text.size(),
                             "adaptation_field_control '00'%s, packet dropped", on_PID);
    case fault_kind::adaptation_field_too_long:
        return std::snprintf(text.data(), text.size(),
                             "adaptation_field_length %u over %u%s, packet dropped%s", value,
                             reference, on_PID, with_section);
    // Builds its own dropped_words, because the packet itself is not said to be dropped and the
    // opening words differ. The temporary lives until the end of the full expression, so its text
    // is still there while snprintf reads it.
    case fault_kind::continuity_counter:
        return std::snprintf(text.data(), text.size(), "continuity_counter %u after %u%s%s", value,
                             reference, on_PID,
                             dropped_words{fault, ", section in progress dropped"}.text.data());
    // Only the payload is said to be dropped here, not the packet. The value is the two-bit
    // control field, spelled out by scrambling_words.
    case fault_kind::scrambled:
        return std::snprintf(text.data(), text.size(), "%s%s, payload dropped%s",
                             scrambling_words{value}.text.data(), on_PID, with_section);
    case fault_kind::pointer_field_too_large:
        return std::snprintf(text.data(), text.size(),
                             "pointer_field %u past the %u payload bytes after it%s, packet "
                             "dropped%s",
                             value, reference, on_PID, with_section);
    case fault_kind::section_length_too_large:
        return std::snprintf(text.data(), text.size(),
                             "section_length %u over %u%s, section dropped", value, reference,
                             on_PID);
    // Both kinds share one function, which tells them apart itself. A kind added to this family
    // without a case of its own would also land here and be worded as an unfinished section.
    default: // section_cut_short, section_unfinished
        return section_end_words(fault, on_PID, text);
    }
}

// Words for checks made on a whole section. on_PID may be empty here even when the fault has a
// PID, as fault_reason decides by its caller's choice, so each sentence must read well without it.
int section_words(const fault& fault, const char* on_PID, reason_text text)
{
    const unsigned value = fault.value;
    const unsigned reference = fault.reference;
    switch (fault.kind) {
    // The value is the table_id found and the reference the one expected; the PID stands between
    // them, so the arguments are not in the order value, reference, on_PID.
    case fault_kind::wrong_table_id:
        return std::snprintf(text.data(), text.size(),
                             "table_id 0x%02x%s is not 0x%02x, section dropped", value, on_PID,
                             reference);
    case fault_kind::section_syntax_indicator_0:
        return std::snprintf(text.data(), text.size(),
                             "section_syntax_indicator 0%s, section dropped", on_PID);
    case fault_kind::section_length_too_small:
        return std::snprintf(text.data(), text.size(),
                             "section_length %u below %u%s, section dropped", value, reference,
                             on_PID);
    // The value is the section's CRC_32 field, printed with all eight digits so that leading zeros
    // are kept. The reference is not used.
    default: // wrong_crc_32
        return std::snprintf(text.data(), text.size(), "CRC_32 0x%08x%s is wrong, section dropped",
                             value, on_PID);
    }
}

// Faults of lengths inside a section. In the descriptor and loop cases, value is the byte position
// where the entry starts and reference the size of the area or loop that it overruns.
int structure_words(const fault& fault, const char* on_PID, reason_text text)
{
    const unsigned value = fault.value;
    const unsigned reference = fault.reference;
    switch (fault.kind) {
    // The only case here that does not drop the section: the descriptors before the faulty one
    // still stand.
    case fault_kind::descriptor_past_area:
        return std::snprintf(text.data(), text.size(),
                             "descriptor at byte %u of the %u-byte descriptor area%s runs past "
                             "its end, descriptors from there not printed",
                             value, reference, on_PID);
    // Here value is the length claimed and reference the room there is for it, with the PID
    // between the two.
    case fault_kind::program_info_past_end:
        return std::snprintf(text.data(), text.size(),
                             "program_info_length %u%s past the %u bytes before the program loop "
                             "and CRC_32 can hold, section dropped",
                             value, on_PID, reference);
    // One sentence serves both loops. A further kind that reached this default would be called a
    // "service" loop.
    default: // program_loop_past_end, service_loop_past_end
        return std::snprintf(text.data(), text.size(),
                             "%s loop entry at byte %u of the %u-byte loop%s runs past its end, "
                             "section dropped",
                             fault.kind == fault_kind::program_loop_past_end ? "program"
                                                                             : "service",
                             value, reference, on_PID);
    }
}

// For the kinds that print a duration, reference holds it in milliseconds. The value is a program
// number, a CA system or a scrambling control, according to the kind.
int table_words(const fault& fault, const char* on_PID, reason_text text)
{
    const unsigned value = fault.value;
    // Made once for all cases and kept in a local, as seconds points into it. Kinds whose sentence
    // has no duration leave it unused.
    const seconds_words duration{fault.reference};
    const char* const seconds = duration.text.data();
    switch (fault.kind) {
    case fault_kind::PAT_missing:
        return std::snprintf(text.data(), text.size(), "no PAT%s in %s of stream", on_PID, seconds);
    // The program number is given in hex and in decimal, so value is passed twice: 101 reads
    // "program 0x0065 (101)".
    case fault_kind::PMT_missing:
        return std::snprintf(text.data(), text.size(),
                             "no PMT of program 0x%04x (%u)%s in %s of stream", value, value,
                             on_PID, seconds);
    case fault_kind::scrambled_without_CAT:
        return std::snprintf(text.data(), text.size(), "%s%s, but no CAT in %s of stream",
                             scrambling_words{value}.text.data(), on_PID, seconds);
    // The PID is the subject of this sentence, so it is printed from the fault itself and on_PID
    // is left out. The case for PIDs without packets below does the same.
    case fault_kind::CA_PID_reserved:
        return std::snprintf(text.data(), text.size(),
                             "CA_PID 0x%04x of CA system 0x%04x is reserved for PSI and SI",
                             unsigned{fault.PID}, value);
    case fault_kind::ECM_PID_without_packets:
    case fault_kind::EMM_PID_without_packets:
        return std::snprintf(text.data(), text.size(),
                             "no packet on %s PID 0x%04x of CA system 0x%04x in %s",
                             fault.kind == fault_kind::ECM_PID_without_packets ? "ECM" : "EMM",
                             unsigned{fault.PID}, value, seconds);
    // The value is the program number, passed twice for its two notations; the PID is that of the
    // scrambled elementary stream.
    case fault_kind::scrambled_without_CA_descriptor:
        return std::snprintf(text.data(), text.size(),
                             "scrambled packets%s, an elementary stream of program 0x%04x (%u), "
                             "and no CA descriptor for it",
                             on_PID, value, value);
    case fault_kind::reserved_scrambling_control:
        return std::snprintf(text.data(), text.size(),
                             "reserved transport_scrambling_control '01'%s", on_PID);
    default: // scrambling_stopped
        return std::snprintf(text.data(), text.size(),
                             "transport_scrambling_control '00'%s after scrambled packets, in a "
                             "stream with an ECM PID",
                             on_PID);
    }
}

// Handles two kinds: the ECM one returns early, and the rest is the PCR one, whose reference is a
// flag and not a quantity.
int time_words(const fault& fault, const char* on_PID, reason_text text)
{
    const unsigned value = fault.value;
    // Three identifiers share the fault: PID is the ECM PID, reference the CA system, and value
    // the PID of the stream whose parity changed.
    if (fault.kind == fault_kind::ECM_not_renewed) {
        return std::snprintf(text.data(), text.size(),
                             "ECM PID 0x%04x of CA system 0x%04x not renewed between two parity "
                             "changes of PID 0x%04x",
                             unsigned{fault.PID}, unsigned{fault.reference}, value);
    }
    // PCR_discontinuity: the step to the microsecond, rounded up so that one just over 100 ms
    // does not read as 100 ms.
    if (fault.reference != 0) {
        return std::snprintf(text.data(), text.size(),
                             "PCR%s went back from the one before, without discontinuity_indicator",
                             on_PID);
    }
    // The PCR counts at 27 MHz, so 27 ticks make a microsecond. 2700001 ticks give 100000 and a
    // remainder of 1, hence 100001, printed "100.001 ms"; 2700000 ticks give exactly "100.000 ms".
    // Adding 1 after the division, not 26 before it, keeps large values from wrapping around.
    const unsigned microseconds = value / 27U + (value % 27U != 0 ? 1U : 0U);
    return std::snprintf(text.data(), text.size(),
                         "PCR%s %u.%03u ms after the one before, without discontinuity_indicator",
                         on_PID, microseconds / 1000U, microseconds % 1000U);
}

// "no PAT section on PID 0x0000 for more than 0.500 s since 12.345 s"
int gap_words(const fault& fault, const char* on_PID, reason_text text)
{
    // The name of the awaited event comes from the watched condition of this kind; a kind without
    // one still gets a readable sentence with the word "event".
    const watched_condition* condition = watched_condition_of(fault.kind);
    const std::string_view event = condition == nullptr ? "event" : condition->event;
    // A string_view need not end in a null, so its length goes in as the precision, which must be
    // an int. Value 500 and reference 12345 read "for more than 0.500 s since 12.345 s"; both
    // temporaries last until snprintf has returned.
    return std::snprintf(text.data(), text.size(), "no %.*s%s for more than %s since %s",
                         static_cast<int>(event.size()), event.data(), on_PID,
                         seconds_words{fault.value}.text.data(),
                         seconds_words{fault.reference}.text.data());
}

// Takes no PID words, since these faults concern datagrams and the input, not one PID.
int network_words(const fault& fault, reason_text text)
{
    const unsigned value = fault.value;
    const unsigned reference = fault.reference;
    switch (fault.kind) {
    case fault_kind::datagram_not_transport_stream:
        // Tested first, because an empty datagram has no first byte for the last sentence to show.
        if (value == 0) {
            return std::snprintf(text.data(), text.size(), "empty datagram, dropped");
        }
        // The reference carries one of two things: from RTP_of_payload_type up it is that constant
        // plus the payload type, which the subtraction recovers; below it, it is the datagram's
        // first byte.
        if (reference >= RTP_of_payload_type) {
            return std::snprintf(text.data(), text.size(),
                                 "RTP datagram of %u bytes with payload type %u, not 33: read it "
                                 "as rtp://, dropped",
                                 value, reference - RTP_of_payload_type);
        }
        return std::snprintf(text.data(), text.size(),
                             "datagram of %u bytes starting 0x%02x holds neither transport "
                             "packets nor RTP of payload type 33, dropped",
                             value, reference);
    case fault_kind::datagram_not_RTP:
        return std::snprintf(text.data(), text.size(),
                             "datagram of %u bytes is not an RTP packet, dropped", value);
    case fault_kind::RTP_duplicate:
        return std::snprintf(text.data(), text.size(),
                             "RTP sequence_number %u repeated, datagram dropped", value);
    // Here value is a count and reference the sequence_number that came after the loss, while in
    // the other RTP kinds value is itself a sequence_number.
    case fault_kind::RTP_packets_lost:
        return std::snprintf(text.data(), text.size(), "%u RTP %s lost before sequence_number %u",
                             value, value == 1 ? "datagram" : "datagrams", reference);
    case fault_kind::RTP_sequence_restart:
        return std::snprintf(text.data(), text.size(),
                             "RTP sequence_number %u after %u: the sender restarted", value,
                             reference);
    case fault_kind::RTP_out_of_order:
        return std::snprintf(text.data(), text.size(),
                             "RTP sequence_number %u late after %u, datagram dropped", value,
                             reference);
    // The value is the length of the stall in milliseconds. A reference of 0 means an input of
    // datagrams, another value one that is read.
    default: // input_stalled
        return std::snprintf(text.data(), text.size(), "%s for %s",
                             reference == 0 ? "no datagram" : "nothing to read",
                             seconds_words{value}.text.data());
    }
}

} // namespace

// The view returned points into text, so it is valid only while the caller keeps that buffer and
// does not reuse it for another fault. It is empty when the fault cannot be put into words.
std::string_view fault_reason(const fault& fault, std::span<char, fault_reason_capacity> text,
                              PID_in_reason said)
{
    // Must come before fault_kind_of, which is asked only about kinds that lie within fault_kinds.
    if (static_cast<std::size_t>(fault.kind) >= fault_kinds.size()) {
        return {};
    }
    // Has to outlive the switch, as both PID strings handed to the family functions may point into
    // it.
    const PID_words PID{fault.PID};
    const char* const on_PID = PID.text.data();
    // The scan gathers PID 0x0001 alone: its checks of a whole section leave that PID unsaid.
    const char* const on_checked_PID = said == PID_in_reason::always ? on_PID : "";
    int length = 0;
    // Only the section and structure families get on_checked_PID. A family without a case would
    // leave length at 0 and so give an empty view.
    switch (fault_kind_of(fault.kind).family) {
    case fault_family::framing:
        length = framing_words(fault, on_PID, text);
        break;
    case fault_family::packet:
        length = packet_words(fault, on_PID, text);
        break;
    case fault_family::section:
        length = section_words(fault, on_checked_PID, text);
        break;
    case fault_family::structure:
        length = structure_words(fault, on_checked_PID, text);
        break;
    case fault_family::table:
        length = table_words(fault, on_PID, text);
        break;
    case fault_family::time:
        length = time_words(fault, on_PID, text);
        break;
    case fault_family::gap:
        length = gap_words(fault, on_PID, text);
        break;
    case fault_family::network:
        length = network_words(fault, text);
        break;
    }
    if (length < 0) {
        return {};
    }
    // snprintf returns the length the words would have had with enough room. If they were cut, the
    // buffer holds size - 1 characters and a null, so the minimum keeps the view inside it and
    // leaves the null out.
    return {text.data(), std::min(static_cast<std::size_t>(length), text.size() - 1)};
}

// The form for callers that make no choice: section and structure faults leave their PID out of
// the words, other families keep it.
std::string_view fault_reason(const fault& fault, std::span<char, fault_reason_capacity> text)
{
    return fault_reason(fault, text, PID_in_reason::but_section_checks);
}

} // namespace conditional_access
