/* lwIP 2.1.3 as a firmware engineer would build it beside this device's stack: no operating
 * system (NO_SYS), static pools, IPv4 with ARP, ICMP, UDP and DHCP only, one interface, no
 * statistics, no assertions (arch/cc.h), the third checksum algorithm, TTL 64 as this stack.
 * Eight pool buffers that each hold a whole frame, as this stack's frame pool. */
#ifndef BENCH_LWIPOPTS_H
#define BENCH_LWIPOPTS_H

#define NO_SYS                      1
#define SYS_LIGHTWEIGHT_PROT        0
#define LWIP_TIMERS                 1
#define LWIP_SOCKET                 0
#define LWIP_NETCONN                0

#define LWIP_IPV4                   1
#define LWIP_IPV6                   0
#define LWIP_ARP                    1
#define LWIP_ETHERNET               1
#define LWIP_ICMP                   1
#define LWIP_UDP                    1
#define LWIP_DHCP                   1
#define DHCP_DOES_ARP_CHECK         0
#define LWIP_RAW                    0
#define LWIP_TCP                    0
#define LWIP_IGMP                   0
#define LWIP_DNS                    0
#define LWIP_AUTOIP                 0
#define IP_REASSEMBLY               0
#define IP_FRAG                     0
#define LWIP_SINGLE_NETIF           1
#define LWIP_NETIF_LOOPBACK         0
#define LWIP_STATS                  0
#define IP_DEFAULT_TTL              64

#define LWIP_CHKSUM_ALGORITHM       3

#define MEM_ALIGNMENT               4
#define MEM_SIZE                    (4 * 1600)
#define MEMP_NUM_PBUF               8
#define MEMP_NUM_UDP_PCB            4
#define PBUF_POOL_SIZE              8
#define PBUF_POOL_BUFSIZE           1536
#define ARP_TABLE_SIZE              8
#define ARP_QUEUEING                1
#define MEMP_NUM_ARP_QUEUE          8

#endif
