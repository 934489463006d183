// The index of the ECM PIDs of each elementary stream.
#include <conditional_access/ecm_renewal.hpp>
#include <conditional_access/psi_section.hpp>

namespace conditional_access {

void index_ECM_PIDs(ECM_renewal& renewal, std::span<const program_map_table* const> PMTs)
{
    renewal.ECM_PIDs.clear();
    const auto add = [&renewal](std::uint16_t elementary_PID, const std::vector<CA_system>& CA) {
        std::vector<stream_ECM_PID>& ECM_PIDs = renewal.ECM_PIDs[elementary_PID];
        for (const CA_system& system : CA) {
            // CA_PIDs of PSI and SI, and 0x1FFF, are no ECM PIDs.
            if (system.CA_PID <= 0x001F || system.CA_PID == null_PID) {
                continue;
            }
            const auto at = std::lower_bound(
                ECM_PIDs.begin(), ECM_PIDs.end(), system.CA_PID,
                [](const stream_ECM_PID& known, std::uint16_t PID) { return known.ECM_PID < PID; });
            if (at == ECM_PIDs.end() || at->ECM_PID != system.CA_PID) {
                ECM_PIDs.insert(at, {system.CA_PID, system.CA_system_ID});
            }
        }
    };
    for (const program_map_table* PMT : PMTs) {
        for (const mapped_stream& stream : PMT->streams) {
            add(stream.elementary_PID, PMT->CA);
            add(stream.elementary_PID, stream.CA);
        }
    }
}

} // namespace conditional_access
