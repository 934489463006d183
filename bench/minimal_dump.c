/* The least a program can do to print the 17-line dump: one write(2) of the finished text.
   The yardstick for the start-up and output cost of ca_section_dump. */
#include <unistd.h>

static const char dump[] = "table_id:0x1\n"
                           "section_length:0x15\n"
                           "section_number:0x0\n"
                           "current_next_indicator:0x1\n"
                           "version_number:0x5\n"
                           "last_section_number:0x0\n"
                           "========================================================\n"
                           "descriptor_tag:0x9\n"
                           "descriptor_length:0x4\n"
                           "Ca_system_id:0x4a30\n"
                           "CA_PID:0x600\n"
                           "==========================================\n"
                           "descriptor_tag:0x9\n"
                           "descriptor_length:0x4\n"
                           "Ca_system_id:0x4a02\n"
                           "CA_PID:0x500\n"
                           "==========================================\n";

int main(void)
{
    return write(STDOUT_FILENO, dump, sizeof dump - 1) == (ssize_t)(sizeof dump - 1) ? 0 : 1;
}
