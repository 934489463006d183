// The kind of an elementary stream: what its stream_type says, and for PES packets of private
// data (stream_type 0x06) what the DVB descriptors of its ES_info say.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace conditional_access {

// The kind of the stream of `stream_type` whose ES_info descriptor loop is `ES_info` ("AVC
// video", "AC-3 audio", "teletext"): from the stream_type, or for 0x06 from the first teletext
// (tag 0x56), subtitling (0x59), AC-3 (0x6A), enhanced AC-3 (0x7A), DTS (0x7B), AAC (0x7C) or VBI
// data (0x45) descriptor of the loop. An empty view for a reserved or unknown stream_type, and
// for 0x06 without one of those descriptors.
[[nodiscard]] std::string_view stream_kind(std::uint8_t stream_type,
                                           std::span<const std::uint8_t> ES_info);

// Whether `kind`, as stream_kind gives it, is a stream of pictures or of sound ("AVC video",
// "MPEG-4 visual", "AC-3 audio"): those whose PES packets come with every frame, where a gap
// between PTSs is a fault. Subtitles, teletext and data come when they have something to show.
[[nodiscard]] bool is_picture_or_sound(std::string_view kind);

} // namespace conditional_access
