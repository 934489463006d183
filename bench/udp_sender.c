/* Sends a transport stream file as UDP datagrams of 7 packets (1,316 bytes), raw or in RTP
 * packets of payload type 33, at RATE datagrams a second for SECONDS, to ADDRESS:PORT (IPv4 or
 * IPv6), for network_receive.sh; with FLOWS, as many flows at that rate each, to PORT and the
 * ports after it, taken in turn, each with its own place in the file and its own RTP sequence
 * (for monitor_receive.sh). The file's packets are taken in turn, from its start again after its
 * end. Datagrams go out in batches of sendmmsg(2) whenever the clock says they are due, so the
 * rate holds over every millisecond. Prints the datagrams sent.
 * Usage: udp_sender FILE ADDRESS PORT RATE SECONDS [raw|rtp [FLOWS]] */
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
#include <unistd.h>

enum { packet_size = 188, packets_per_datagram = 7, rtp_header_size = 12, batch = 64 };
enum { most_flows = 1000 };
enum { payload_size = packet_size * packets_per_datagram };

struct sending {
    const unsigned char* file; /* its whole packets, taken in turn */
    size_t file_packets;
    size_t next_packet[most_flows]; /* of each flow */
    int rtp;
    double rate;    /* of each flow */
    unsigned flows; /* 1 unless given */
    unsigned long long total;
    int socket;
    struct sockaddr_storage
        address[most_flows]; /* of each flow: its port the first's plus its number */
    socklen_t address_size;
};

static double seconds_since(const struct timespec* start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static unsigned char* read_file(const char* name, size_t* size)
{
    FILE* file = fopen(name, "rb");
    if (file == NULL) {
        return NULL;
    }
    struct stat status;
    unsigned char* bytes = NULL;
    if (fstat(fileno(file), &status) == 0) {
        *size = (size_t)status.st_size;
        bytes = malloc(*size > 0 ? *size : 1);
        if (bytes != NULL && fread(bytes, 1, *size, file) != *size) {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(file);
    return bytes;
}

/* The address `text` with `port`; 0 when it is none. */
static int read_address(const char* text, uint16_t port, struct sockaddr_storage* address,
                        socklen_t* address_size)
{
    struct sockaddr_in ipv4 = {0};
    struct sockaddr_in6 ipv6 = {0};
    struct sockaddr_storage none = {0};
    *address = none;
    if (inet_pton(AF_INET, text, &ipv4.sin_addr) == 1) {
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        *(struct sockaddr_in*)address = ipv4;
        *address_size = sizeof ipv4;
        return 1;
    }
    if (inet_pton(AF_INET6, text, &ipv6.sin6_addr) == 1) {
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        *(struct sockaddr_in6*)address = ipv6;
        *address_size = sizeof ipv6;
        return 1;
    }
    return 0;
}

/* The next datagram of its flow, number `number` of the flow, into `datagram`: the RTP header if
 * any, then 7 packets. */
/* NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a flow, then its datagram's number */
static void fill_datagram(struct sending* sending, unsigned flow, unsigned long long number,
                          unsigned char* datagram)
{
    unsigned char* at = datagram;
    if (sending->rtp) {
        const uint16_t sequence_number = (uint16_t)number;
        const uint32_t timestamp = (uint32_t)((double)number * 90000.0 / sending->rate);
        const unsigned char header[rtp_header_size] = {0x80,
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
        for (size_t byte = 0; byte < sizeof header; ++byte) {
            *at++ = header[byte];
        }
    }
    for (int packet = 0; packet < packets_per_datagram; ++packet) {
        const unsigned char* from = sending->file + sending->next_packet[flow] * packet_size;
        for (size_t byte = 0; byte < packet_size; ++byte) {
            *at++ = from[byte];
        }
        sending->next_packet[flow] = (sending->next_packet[flow] + 1) % sending->file_packets;
    }
}

/* Sends the first `count` of `messages`, again while the system has no room; 0 on failure. */
static int send_all(int socket, struct mmsghdr* messages, int count)
{
    for (int done = 0; done < count;) {
        const int got = sendmmsg(socket, messages + done, (unsigned)(count - done), 0);
        if (got < 0 && errno != EINTR && errno != ENOBUFS) {
            perror("udp_sender: sendmmsg");
            return 0;
        }
        done += got > 0 ? got : 0;
    }
    return 1;
}

/* Sends the datagrams as the clock makes them due; 0 when sending failed. */
static int send_paced(struct sending* sending)
{
    static unsigned char datagrams[batch][rtp_header_size + payload_size];
    static struct iovec pieces[batch];
    static struct mmsghdr messages[batch];
    for (int slot = 0; slot < batch; ++slot) {
        pieces[slot].iov_base = datagrams[slot];
        pieces[slot].iov_len = (sending->rtp ? rtp_header_size : 0) + payload_size;
        messages[slot].msg_hdr.msg_iov = &pieces[slot];
        messages[slot].msg_hdr.msg_iovlen = 1;
        messages[slot].msg_hdr.msg_namelen = sending->address_size;
    }
    unsigned long long sent = 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (sent < sending->total) {
        unsigned long long due =
            (unsigned long long)(seconds_since(&start) * sending->rate * sending->flows);
        due = due < sending->total ? due : sending->total;
        while (sent < due) {
            const int count = due - sent < batch ? (int)(due - sent) : batch;
            for (int slot = 0; slot < count; ++slot) {
                /* Datagram k of all goes to flow k % FLOWS, as its number k / FLOWS. */
                const unsigned long long number = sent + (unsigned)slot;
                const unsigned flow = (unsigned)(number % sending->flows);
                fill_datagram(sending, flow, number / sending->flows, datagrams[slot]);
                messages[slot].msg_hdr.msg_name = &sending->address[flow];
            }
            if (!send_all(sending->socket, messages, count)) {
                return 0;
            }
            sent += (unsigned long long)count;
        }
        const struct timespec pause = {0, 100L * 1000L};
        nanosleep(&pause, NULL);
    }
    printf("%llu\n", sent);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 6 || argc > 8 ||
        (argc >= 7 && strcmp(argv[6], "rtp") != 0 && strcmp(argv[6], "raw") != 0)) {
        fprintf(stderr, "usage: udp_sender FILE ADDRESS PORT RATE SECONDS [raw|rtp [FLOWS]]\n");
        return 2;
    }
    static struct sending sending;
    sending.rtp = argc >= 7 && strcmp(argv[6], "rtp") == 0;
    sending.flows = 1;
    if (argc == 8) {
        char* flows_end = NULL;
        const long flows = strtol(argv[7], &flows_end, 10);
        if (*flows_end != '\0' || flows < 1 || flows > most_flows) {
            fprintf(stderr, "udp_sender: FLOWS must be from 1 to %d\n", most_flows);
            return 2;
        }
        sending.flows = (unsigned)flows;
    }
    size_t file_size = 0;
    sending.file = read_file(argv[1], &file_size);
    sending.file_packets = file_size / packet_size;
    if (sending.file == NULL || sending.file_packets == 0) {
        fprintf(stderr, "udp_sender: %s: no transport packets to send\n", argv[1]);
        return 2;
    }
    char* end = NULL;
    const long port = strtol(argv[3], &end, 10);
    if (*end != '\0' || port < 1 || port + (long)sending.flows - 1 > 65535) {
        fprintf(stderr, "udp_sender: %s port %s is no address and port\n", argv[2], argv[3]);
        return 2;
    }
    for (unsigned flow = 0; flow < sending.flows; ++flow) {
        if (!read_address(argv[2], (uint16_t)(port + (long)flow), &sending.address[flow],
                          &sending.address_size)) {
            fprintf(stderr, "udp_sender: %s port %s is no address and port\n", argv[2], argv[3]);
            return 2;
        }
    }
    sending.rate = strtod(argv[4], &end);
    const double seconds = strtod(argv[5], NULL);
    if (!(sending.rate > 0) || !(seconds > 0)) {
        fprintf(stderr, "udp_sender: RATE and SECONDS must be positive\n");
        return 2;
    }
    sending.total = (unsigned long long)(sending.rate * seconds + 0.5) * sending.flows;
    const int socket_fd = socket(sending.address[0].ss_family, SOCK_DGRAM, 0);
    if (socket_fd < 0) {
        perror("udp_sender: socket");
        return 2;
    }
    sending.socket = socket_fd;
    const int sent = send_paced(&sending);
    close(sending.socket);
    return sent ? 0 : 1;
}
