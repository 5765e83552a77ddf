/*
 * A host with a peer client of its own, in plain C: host_program SETTINGS
 *
 * Takes commands from standard input, and prints a line for each answer and for each callback.
 */
#include <stdio.h>

#include "sorvane.h"

static void OnDatagram(void* param, const char* data, int len, unsigned ip, unsigned short port) {
    printf("%s %.*s from %u %u\n", (const char*)param, len, data, ip, port);
}

static void OnSeeds(void* param, unsigned fileId, int count, const tagHostSeedInfo* seeds, int sameCount) {
    for (int i = 0; i < count; ++i) {
        const tagHostSeedInfo* seed = &seeds[i];
        printf("%s %d of %d for %u: %lld nat %u at %u %u inner port %u punch %u %u\n", (const char*)param, i + 1,
               sameCount, fileId, (long long)seed->uin, seed->natType, seed->outerIp, seed->outerPort, seed->innerPort,
               seed->punchIp, seed->punchPort);
    }
}

static void OnRelayRequest(void* param, long long uin, int requestId, unsigned ip, unsigned short port) {
    printf("%s %d for %lld from %u %u\n", (const char*)param, requestId, uin, ip, port);
}

static void OnRelayAnswer(void* param, int requestId, int result) {
    printf("%s %d result %d\n", (const char*)param, requestId, result);
}

static void Obey(const char* command) {
    unsigned fileId = 0;
    unsigned ip = 0;
    unsigned short port = 0;
    unsigned short localPort = 0;
    long long uin = 0;
    int number = 0;
    if (sscanf(command, "hold %u", &fileId) == 1) {
        printf("hold: %d\n", ReportFileID(&fileId, 1, NULL, 0));
    } else if (sscanf(command, "drop %u", &fileId) == 1) {
        printf("drop: %d\n", ReportFileID(NULL, 0, &fileId, 1));
    } else if (sscanf(command, "query %u", &fileId) == 1) {
        printf("query: %d\n", QuerySeed(fileId));
    } else if (sscanf(command, "punch type %d", &number) == 1) {
        printf("punch type: %d\n", TestPunchType(number));
    } else if (sscanf(command, "relay %d %lld %u %hu", &number, &uin, &ip, &port) == 4) {
        printf("relay: %d\n", RelayPunchReq(number, uin, ip, port));
    } else if (sscanf(command, "send %u %hu", &ip, &port) == 2) {
        printf("send: %d\n", SendUdpData("greetings", 9, ip, port, 0));
    } else {
        GetUdpIPAndPort(NULL, &localPort, &ip, &port);
        printf("%lld at %u %u local port %u\n", GetPeerServerUin(), ip, port, localPort);
    }
}

int main(int argc, char** argv) {
    char command[128];
    setvbuf(stdout, NULL, _IOLBF, 0);
    SetUdpRecvCallback(OnDatagram, "datagram");
    SetQuerySeedCallback(OnSeeds, "seed");
    SetRelayReqCallback(OnRelayRequest, "relay request");
    SetRelayRspCallback(OnRelayAnswer, "relay answer");
    VEXP2P_Init(argc > 1 ? argv[1] : NULL);
    while (fgets(command, sizeof command, stdin) != NULL) {
        Obey(command);
    }
    VEXP2P_Uninit();
    return 0;
}
