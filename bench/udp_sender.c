/* Sends a transport stream file as UDP datagrams of 7 packets (1,316 bytes), raw or in RTP
 * packets of payload type 33, at RATE datagrams a second for SECONDS, to ADDRESS:PORT (IPv4 or
 * IPv6), for network_receive.sh. The file's packets are taken in turn, from its start again
 * after its end. Datagrams go out in batches of sendmmsg(2) whenever the clock says they are due,
 * so the rate holds over every millisecond. Prints the datagrams sent.
 * Usage: udp_sender FILE ADDRESS PORT RATE SECONDS [rtp] */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

enum { packet_size = 188, packets_per_datagram = 7, rtp_header_size = 12, batch = 64 };
enum { payload_size = packet_size * packets_per_datagram };

static double seconds_since(const struct timespec* start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static unsigned char* read_file(const char* name, size_t* size)
{
    FILE* file = fopen(name, "rb");
    struct stat status;
    if (file == NULL || fstat(fileno(file), &status) != 0) {
        return NULL;
    }
    *size = (size_t)status.st_size;
    unsigned char* bytes = malloc(*size > 0 ? *size : 1);
    if (bytes == NULL || fread(bytes, 1, *size, file) != *size) {
        return NULL;
    }
    fclose(file);
    return bytes;
}

int main(int argc, char** argv)
{
    if (argc != 6 && !(argc == 7 && strcmp(argv[6], "rtp") == 0)) {
        fprintf(stderr, "usage: udp_sender FILE ADDRESS PORT RATE SECONDS [rtp]\n");
        return 2;
    }
    const int rtp = argc == 7;
    size_t file_size = 0;
    const unsigned char* file = read_file(argv[1], &file_size);
    const size_t file_packets = file_size / packet_size;
    if (file == NULL || file_packets == 0) {
        fprintf(stderr, "udp_sender: %s: no transport packets to send\n", argv[1]);
        return 2;
    }
    struct sockaddr_storage address;
    memset(&address, 0, sizeof address);
    struct sockaddr_in* ipv4 = (struct sockaddr_in*)&address;
    struct sockaddr_in6* ipv6 = (struct sockaddr_in6*)&address;
    const uint16_t port = (uint16_t)atoi(argv[3]);
    socklen_t address_size = sizeof *ipv4;
    if (inet_pton(AF_INET, argv[2], &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, argv[2], &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        address_size = sizeof *ipv6;
    } else {
        fprintf(stderr, "udp_sender: %s is not an address\n", argv[2]);
        return 2;
    }
    const double rate = atof(argv[4]);
    const double seconds = atof(argv[5]);
    const unsigned long long total = (unsigned long long)(rate * seconds + 0.5);
    const int sender = socket(address.ss_family, SOCK_DGRAM, 0);
    if (sender < 0) {
        perror("udp_sender: socket");
        return 2;
    }

    static unsigned char datagrams[batch][rtp_header_size + payload_size];
    static struct iovec pieces[batch];
    static struct mmsghdr messages[batch];
    const size_t header_size = rtp ? rtp_header_size : 0;
    for (int slot = 0; slot < batch; ++slot) {
        pieces[slot].iov_base = datagrams[slot];
        pieces[slot].iov_len = header_size + payload_size;
        messages[slot].msg_hdr.msg_iov = &pieces[slot];
        messages[slot].msg_hdr.msg_iovlen = 1;
        messages[slot].msg_hdr.msg_name = &address;
        messages[slot].msg_hdr.msg_namelen = address_size;
    }
    size_t next_packet = 0;
    unsigned long long sent = 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (sent < total) {
        unsigned long long due = (unsigned long long)(seconds_since(&start) * rate);
        if (due > total) {
            due = total;
        }
        while (sent < due) {
            const int count = due - sent < batch ? (int)(due - sent) : batch;
            for (int slot = 0; slot < count; ++slot) {
                unsigned char* datagram = datagrams[slot];
                if (rtp) {
                    const uint16_t sequence_number = (uint16_t)(sent + (unsigned)slot);
                    const uint32_t timestamp =
                        (uint32_t)((double)(sent + (unsigned)slot) * 90000.0 / rate);
                    const unsigned char header[rtp_header_size] = {
                        0x80,
                        33,
                        (unsigned char)(sequence_number >> 8),
                        (unsigned char)sequence_number,
                        (unsigned char)(timestamp >> 24),
                        (unsigned char)(timestamp >> 16),
                        (unsigned char)(timestamp >> 8),
                        (unsigned char)timestamp,
                        0x12,
                        0x34,
                        0x56,
                        0x78};
                    memcpy(datagram, header, sizeof header);
                }
                for (int packet = 0; packet < packets_per_datagram; ++packet) {
                    memcpy(datagram + header_size + (size_t)packet * packet_size,
                           file + next_packet * packet_size, packet_size);
                    next_packet = (next_packet + 1) % file_packets;
                }
            }
            int done = 0;
            while (done < count) {
                const int got = sendmmsg(sender, messages + done, (unsigned)(count - done), 0);
                if (got < 0 && errno != EINTR && errno != ENOBUFS) {
                    perror("udp_sender: sendmmsg");
                    return 2;
                }
                done += got > 0 ? got : 0;
            }
            sent += (unsigned long long)count;
        }
        const struct timespec pause = {0, 100 * 1000};
        nanosleep(&pause, NULL);
    }
    printf("%llu\n", sent);
    return 0;
}
