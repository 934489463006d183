// The words for each fault.
#include <conditional_access/fault.hpp>

#include <algorithm>
#include <cstdio>

namespace conditional_access {

std::string_view fault_reason(const fault& fault, std::span<char, fault_reason_capacity> text)
{
    const unsigned value = fault.value;
    const unsigned reference = fault.reference;
    const unsigned PID = fault.PID;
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
                               "transport_error_indicator 1 on PID 0x%04x, packet dropped", PID);
        break;
    case fault_kind::no_adaptation_field_or_payload:
        length = std::snprintf(text.data(), text.size(),
                               "adaptation_field_control '00' on PID 0x%04x, packet dropped", PID);
        break;
    case fault_kind::adaptation_field_too_long:
        length = std::snprintf(text.data(), text.size(),
                               "adaptation_field_length %u over %u on PID 0x%04x, packet dropped",
                               value, reference, PID);
        break;
    case fault_kind::continuity_counter:
        length = std::snprintf(text.data(), text.size(),
                               "continuity_counter %u after %u on PID 0x%04x, section dropped",
                               value, reference, PID);
        break;
    case fault_kind::scrambled:
        length = std::snprintf(text.data(), text.size(),
                               "transport_scrambling_control '%u%u' on PID 0x%04x, payload dropped",
                               value >> 1U & 1U, value & 1U, PID);
        break;
    case fault_kind::pointer_field_too_large:
        length = std::snprintf(text.data(), text.size(),
                               "pointer_field %u past the %u payload bytes after it on PID 0x%04x, "
                               "packet dropped",
                               value, reference, PID);
        break;
    case fault_kind::section_cut_short:
    case fault_kind::section_unfinished: {
        const char* what = fault.kind == fault_kind::section_cut_short
                               ? "section cut short"
                               : "input ends inside a section";
        length = reference == 0
                     ? std::snprintf(text.data(), text.size(),
                                     "%s after %u of its first 3 bytes on PID 0x%04x, section "
                                     "dropped",
                                     what, value, PID)
                     : std::snprintf(text.data(), text.size(),
                                     "%s at %u of %u bytes on PID 0x%04x, section dropped", what,
                                     value, reference, PID);
        break;
    }
    case fault_kind::section_length_too_large:
        length = std::snprintf(text.data(), text.size(),
                               "section_length %u over %u on PID 0x%04x, section dropped", value,
                               reference, PID);
        break;
    case fault_kind::wrong_table_id:
        length = std::snprintf(text.data(), text.size(),
                               "table_id 0x%02x is not 0x%02x, section dropped", value, reference);
        break;
    case fault_kind::section_syntax_indicator_0:
        length =
            std::snprintf(text.data(), text.size(), "section_syntax_indicator 0, section dropped");
        break;
    case fault_kind::section_length_too_small:
        length = std::snprintf(text.data(), text.size(),
                               "section_length %u below %u, section dropped", value, reference);
        break;
    case fault_kind::wrong_crc_32:
        length = std::snprintf(text.data(), text.size(), "CRC_32 0x%08x is wrong, section dropped",
                               value);
        break;
    case fault_kind::descriptor_past_area:
        length = std::snprintf(text.data(), text.size(),
                               "descriptor at byte %u of the %u-byte descriptor area runs past "
                               "its end, descriptors from there not printed",
                               value, reference);
        break;
    }
    if (length < 0) {
        return {};
    }
    return {text.data(), std::min(static_cast<std::size_t>(length), text.size() - 1)};
}

} // namespace conditional_access
