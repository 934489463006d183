// The ECM PIDs of a scrambled stream and whether their ECMs were renewed between two of its
// changes of parity.
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/descriptor.hpp>
#include <conditional_access/ecm_renewal.hpp>
#include <conditional_access/program_map_section.hpp>
#include <conditional_access/stream_mapper.hpp>

#include <map>

namespace conditional_access {

namespace {

// The ECM PIDs of `PID` in the last used PMT read so far of each PMT PID and program_number
// that lists it, each with the CA_system_ID of the first CA descriptor that gives it.
std::map<std::uint16_t, std::uint16_t> ECM_PIDs_of(const stream_mapper& mapper, std::uint16_t PID)
{
    // The last used section of each PMT PID and program_number: keys with both are next to each
    // other, bits 16 and up of the key.
    std::map<section_key, const accepted_section*> last_PMTs;
    for (const auto& [key, section] : mapper.accepted) {
        const key_fields fields = fields_of(key);
        if (fields.current_next_indicator == 1 && fields.table_id == program_map_table_id) {
            const accepted_section*& last = last_PMTs[key >> 16U];
            if (last == nullptr || section.order > last->order) {
                last = &section;
            }
        }
    }
    std::map<std::uint16_t, std::uint16_t> ECM_PIDs;
    const auto add_CA_PIDs = [&ECM_PIDs](std::span<const std::uint8_t> loop) {
        for_each_descriptor(loop, [&ECM_PIDs](const descriptor& descriptor) {
            if (const std::optional<CA_descriptor> found = read_ca_descriptor(descriptor)) {
                if (found->CA_PID > 0x001F && found->CA_PID != null_PID) {
                    ECM_PIDs.emplace(found->CA_PID, found->Ca_system_id);
                }
            }
        });
    };
    for (const auto& last : last_PMTs) {
        const std::span<const std::uint8_t> bytes = last.second->bytes;
        for_each_elementary_stream(bytes, [&](const elementary_stream& stream) {
            if (stream.elementary_PID == PID) {
                add_CA_PIDs(program_info(bytes));
                add_CA_PIDs(stream.ES_info);
            }
        });
    }
    return ECM_PIDs;
}

} // namespace

void check_ECM_renewal(stream_mapper& mapper, const parity_change& change,
                       std::vector<fault>& faults)
{
    if (!change.previous) {
        return;
    }
    const std::uint64_t previous = *change.previous;
    for (const auto& [ECM_PID, CA_system_ID] : ECM_PIDs_of(mapper, change.PID)) {
        const std::uint16_t index = mapper.gatherer_of[ECM_PID];
        if (index == 0) {
            continue;
        }
        const ECM_record& ECMs = mapper.times[index - 1U].ECMs;
        const bool renewed = ECMs.last_change && *ECMs.last_change > previous;
        if (ECMs.first && *ECMs.first < previous && !renewed &&
            mapper.not_renewed.insert(std::uint32_t{change.PID} << 16U | ECM_PID).second) {
            faults.push_back(
                {fault_kind::ECM_not_renewed, change.offset, ECM_PID, change.PID, CA_system_ID});
        }
    }
}

} // namespace conditional_access
