// The kinds of elementary streams: the stream_type assignments of MPEG-2 systems and those in
// common use beside them (ATSC's AC-3 and E-AC-3, SCTE 35), and DVB's descriptors for PES
// private data.
#include <conditional_access/descriptor.hpp>
#include <conditional_access/stream_kind.hpp>

namespace conditional_access {

namespace {

// The stream_type of PES packets carrying private data, whose kind the descriptors give.
constexpr std::uint8_t PES_private_data = 0x06;

// The views returned are of string literals, so they stay valid for the whole run. A stream_type
// without a case gives an empty view. 0x06 is one of those: stream_kind takes it out before
// calling here and asks the descriptors instead.
std::string_view kind_of_stream_type(std::uint8_t stream_type)
{
    switch (stream_type) {
    case 0x01:
        return "MPEG-1 video";
    case 0x02:
        return "MPEG-2 video";
    case 0x03:
        return "MPEG-1 audio";
    case 0x04:
        return "MPEG-2 audio";
    case 0x05:
        return "private sections";
    case 0x07:
        return "MHEG";
    case 0x08:
        return "DSM-CC";
    case 0x09:
        return "H.222.1";
    case 0x0A:
        return "DSM-CC multiprotocol encapsulation";
    case 0x0B:
        return "DSM-CC U-N messages";
    case 0x0C:
        return "DSM-CC stream descriptors";
    case 0x0D:
        return "DSM-CC sections";
    case 0x0E:
        return "auxiliary data";
    case 0x0F:
        return "AAC audio";
    case 0x10:
        return "MPEG-4 visual";
    case 0x11:
        return "LATM AAC audio";
    case 0x12:
        return "MPEG-4 SL-packetized stream";
    case 0x13:
        return "MPEG-4 FlexMux sections";
    case 0x14:
        return "DSM-CC synchronized download";
    case 0x15:
        return "metadata in PES packets";
    case 0x16:
        return "metadata in sections";
    case 0x17:
        return "metadata in a data carousel";
    case 0x18:
        return "metadata in an object carousel";
    case 0x19:
        return "metadata in synchronized download";
    case 0x1A:
        return "IPMP";
    case 0x1B:
        return "AVC video";
    case 0x1C:
        return "MPEG-4 audio";
    case 0x1D:
        return "MPEG-4 text";
    case 0x1E:
        return "MPEG-4 auxiliary video";
    case 0x1F:
        return "SVC video";
    case 0x20:
        return "MVC video";
    case 0x21:
        return "JPEG 2000 video";
    case 0x22:
        return "MPEG-2 stereoscopic video";
    case 0x23:
        return "AVC stereoscopic video";
    case 0x24:
        return "HEVC video";
    case 0x25:
        return "HEVC temporal video subset";
    case 0x2D:
        return "MPEG-H 3D audio";
    case 0x33:
        return "VVC video";
    case 0x7F:
        return "IPMP";
    case 0x81:
        return "AC-3 audio";
    case 0x86:
        return "SCTE 35 splice information";
    case 0x87:
        return "E-AC-3 audio";
    default:
        return {};
    }
}

} // namespace

// Judges by the wording alone, so the names returned by the two lookup functions are part of its
// contract: rewording one can change the answer here. An empty kind gives false.
bool is_picture_or_sound(std::string_view kind)
{
    // The space in each suffix makes it match a whole last word. "AVC video" and "DTS audio" pass,
    // "teletext" and "VBI data" do not, and "MPEG-4 visual" is compared whole because it has
    // neither ending.
    return kind.ends_with(" video") || kind.ends_with(" audio") || kind == "MPEG-4 visual";
}

namespace {

// An empty result tells stream_kind to go on to the next descriptor. Names shared with the
// stream_type table are spelled the same, so tag 0x6A and stream_type 0x81 both give "AC-3 audio".
std::string_view kind_of_descriptor(std::uint8_t descriptor_tag)
{
    switch (descriptor_tag) {
    case 0x45:
        return "VBI data";
    case 0x56:
        return "teletext";
    case 0x59:
        return "subtitles";
    case 0x6A:
        return "AC-3 audio";
    case 0x7A:
        return "E-AC-3 audio";
    case 0x7B:
        return "DTS audio";
    case 0x7C:
        return "AAC audio";
    default:
        return {};
    }
}

} // namespace

// Empty when neither the stream_type nor, for 0x06, a descriptor gives a kind.
std::string_view stream_kind(std::uint8_t stream_type, std::span<const std::uint8_t> ES_info)
{
    // For these types ES_info is not read at all.
    if (stream_type != PES_private_data) {
        return kind_of_stream_type(stream_type);
    }
    std::string_view kind;
    for_each_descriptor(ES_info, [&kind](const descriptor& descriptor) {
        // The first descriptor with a known tag decides; the callback cannot end the walk, so
        // later ones are passed over here. With tags 0x52, 0x59, 0x6A the first gives nothing, the
        // second sets "subtitles" and the third is ignored.
        if (kind.empty()) {
            kind = kind_of_descriptor(descriptor.descriptor_tag);
        }
    });
    return kind;
}

} // namespace conditional_access
