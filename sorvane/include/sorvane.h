/*
 * The public interface of libdravomix.so, a peer-assisted HLS delivery engine. Valid C99 and C++.
 *
 * Every function may be called from any thread, and none throws or aborts. Texts are copied during the call. IPv4
 * addresses and ports are in host byte order. Where a contract says nothing else, a function that needs the engine does
 * nothing before VEXP2P_Init and after VEXP2P_Uninit.
 *
 * Callbacks run on the engine's threads, or inside the call that caused them, with engine locks held. They must return
 * soon and must not call back into this interface: hand the work to a thread of your own. The exceptions are
 * VEXP2P_GetVersion, VEXP2P_GetVersionNum, GetUdpIPAndPort and GetPeerServerUin, and those named at each callback's
 * type. A call that is under way when its callback is replaced or switched off still finishes, so keep `param` valid
 * until VEXP2P_Uninit has returned.
 */
#ifndef SORVANE_H
#define SORVANE_H

#include <stdint.h>

#define VEXP2P_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ---- */

enum VEXP2P_TaskType {
    VEXP2P_TASK_VOD = 0,
    VEXP2P_TASK_LOOP_VIDEO = 1,
    VEXP2P_TASK_ADVERT = 2,
    VEXP2P_TASK_LOOP_ADVERT = 3,
    VEXP2P_TASK_PREPARE = 4,      /* fetches the start of a video ahead of its play */
    VEXP2P_TASK_PREPARE_NEXT = 5, /* the same, but counts what the playing tasks have buffered as its own */
    VEXP2P_TASK_LIVE = 9999
};

/* The one task id under which the player reads all loop tasks, as one endless stream. */
enum { VEXP2P_LOOP_ID = 10000001 };

/* What the playlist and segment functions answer in place of a length. */
enum VEXP2P_Result {
    VEXP2P_NOT_YET = 0,         /* ask again */
    VEXP2P_ERR_NO_TASK = -1,    /* also a bad argument, or no engine */
    VEXP2P_ERR_TOO_SMALL = -2,  /* ask again with a larger buffer */
    VEXP2P_ERR_BAD_BUFFER = -3, /* null, or no room at all */
    VEXP2P_ERR_HTTP_STATUS = -4,
    VEXP2P_ERR_DOWNLOAD = -5,
    VEXP2P_ERR_NOT_RUNNING = -6,
    VEXP2P_ERR_RANGE = -7, /* the offset is at or past the end of the segment */
    VEXP2P_ERR_NO_LOOP_TASK = -8,
    VEXP2P_ERR_SKIPPED = -9,    /* loop playback gave the segment up */
    VEXP2P_ERR_NOT_LISTED = -10 /* the playlist does not, or no longer, hold the segment */
};

enum {
    VEXP2P_END_OF_STREAM = -2,   /* from VEXP2P_GetMediaData */
    VEXP2P_ERR_BAD_DOCUMENT = -2 /* from VEXP2P_NewTaskByVinfo */
};

/* The `msg` of VEXP2P_EventCallback, with what its wParam carries. */
typedef enum VEXP2P_Event {
    VEXP2P_EVENT_VINFO_UNREADABLE = 1,  /* 0; taskId is the caller's play id */
    VEXP2P_EVENT_VINFO_FAILURE = 2,     /* the document's error value, -1 without one; taskId is the play id */
    VEXP2P_EVENT_CANNOT_SERVE = 3,      /* VEXP2P_ERR_NO_TASK or VEXP2P_ERR_NOT_RUNNING */
    VEXP2P_EVENT_DOWNLOAD_ERROR = 4,    /* the HTTP status, or else the engine's error code */
    VEXP2P_EVENT_LOOP_DOWNLOADED = 208, /* this and the following: the video id as a const char* */
    VEXP2P_EVENT_LOOP_VIDEO_STARTS = 209,
    VEXP2P_EVENT_LOOP_ADVERT_STARTS = 210,
    VEXP2P_EVENT_ADVERT_DOWNLOADED = 600
} VEXP2P_Event;

enum VEXP2P_ConfigType { VEXP2P_CONFIG_JSON = 0, VEXP2P_CONFIG_XML = 1 /* accepted and ignored */ };
enum VEXP2P_AppState { VEXP2P_APP_BACKGROUND = 13, VEXP2P_APP_FOREGROUND = 14 };
enum VEXP2P_PlayerState { VEXP2P_PLAYER_BUFFERING = 1, VEXP2P_PLAYER_PLAYING = 2 };

/* The one network state, and the default, in which VOD tasks download from peers. The others are the application's. */
enum { VEXP2P_NETWORK_PEERS_ALLOWED = 3 };

enum VEXP2P_NatType {
    VEXP2P_NAT_OPEN = 0,
    VEXP2P_NAT_FULL_CONE = 1,
    VEXP2P_NAT_RESTRICTED_CONE = 2,
    VEXP2P_NAT_PORT_RESTRICTED_CONE = 3,
    VEXP2P_NAT_SYMMETRIC = 4,
    VEXP2P_NAT_UNKNOWN = 5
};

enum VEXP2P_PunchType {
    VEXP2P_PUNCH_DIRECT = 0,   /* a datagram to the peer's public address arrives */
    VEXP2P_PUNCH_RELAY = 1,    /* punch through the peer's punch server first */
    VEXP2P_PUNCH_HOPELESS = 2, /* a punch is not expected to work */
    VEXP2P_PUNCH_BAD_NAT_TYPE = 3
};

/* ---- Callbacks ---- */

/* One finished log line. Called on every thread, also on several at once. */
typedef int (*VEXP2P_LogFunc)(const char* line);

/*
 * An engine event. A number travels in wParam as an intptr_t; a text is valid during the call only; lParam is null and
 * the result is ignored. The two "downloaded" events come on the engine's timer thread. The others come inside the call
 * that found them (task creation, playlist and segment reads), and for those the callback may call
 * VEXP2P_GetGlobalErrorCode and VEXP2P_SetGlobalErrorCode.
 */
typedef int (*VEXP2P_EventCallback)(void* param, int taskId, int msg, void* wParam, void* lParam);

/* One seed as the tracker names it. 40 bytes on every platform. */
typedef struct tagHostSeedInfo {
    uint16_t platform;
    uint8_t natType; /* VEXP2P_NatType */
    uint32_t innerIp;
    uint16_t innerPort;
    uint32_t outerIp;
    uint16_t outerPort;
    uint32_t punchIp;
    uint16_t punchPort;
    uint8_t padding[6];
    int64_t uin;
} tagHostSeedInfo;

/*
 * These four come on the engine's UDP thread; their pointers are valid during the call only. They may call
 * TestPunchType, RelayPunchReq, QuerySeed, SendUdpData and ReportFileID.
 */
typedef void (*VEXP2P_UdpRecvCallback)(void* param, const char* data, int len, unsigned ip, unsigned short port);
typedef void (*VEXP2P_QuerySeedCallback)(void* param, unsigned fileId, int count, const tagHostSeedInfo* seeds,
                                         int sameCount);
typedef void (*VEXP2P_RelayReqCallback)(void* param, long long uin, int requestId, unsigned ip, unsigned short port);
typedef void (*VEXP2P_RelayRspCallback)(void* param, int requestId, int result);

/* ---- Start, stop and process-wide state. The setters work before VEXP2P_Init, and what they set stays. ---- */

/* Starts the engine, unless it runs. `userJson` (may be null) holds identity fields and settings. Always answers 1. */
VEXP2P_API int VEXP2P_Init(const char* userJson);

/* Logs out, ends the engine's threads and deletes every task. The engine can be started again. */
VEXP2P_API void VEXP2P_Uninit(void);

VEXP2P_API int VEXP2P_GetVersionNum(void);
VEXP2P_API const char* VEXP2P_GetVersion(void);

/* Changes the settings that `text` names. `type` is a VEXP2P_ConfigType; text that cannot be parsed changes nothing. */
VEXP2P_API void VEXP2P_SetConfig(int type, const char* text);

/* Sets one identity value or directory, for example "cache_dir", where the engine keeps its small state files. */
VEXP2P_API void VEXP2P_SetUserData(const char* key, const char* value);

/* Null is ignored. Answers 0. */
VEXP2P_API int VEXP2P_SetLogFunc(VEXP2P_LogFunc func);

/* Null switches the events off. */
VEXP2P_API void VEXP2P_SetCallbackFunc(VEXP2P_EventCallback callback, void* param);

/* A VEXP2P_AppState. In the background a TV stops its tasks at once, a phone all work after AppToBackTime seconds. */
VEXP2P_API void VEXP2P_SetAppState(int state);
VEXP2P_API void VEXP2P_SetNetworkState(int state);
VEXP2P_API void VEXP2P_SetIsTV(int isTV);

/* Adds the devices of the JSON array "storage_devices" to those that the engine reports. */
VEXP2P_API void VEXP2P_SetStorageDevicesInfo(const char* json);

/* Seconds of advert still to play. They count as buffered time, and the engine counts them down. */
VEXP2P_API void VEXP2P_SetAdvRemainTime(int seconds);

/*
 * ---- Tasks. Ids are positive. ----
 *
 * Asking for a video that a started, healthy task is fetching answers that task, which takes the new type and play id.
 * Any other task of that video is deleted. Loop tasks and videos without a name always get a task of their own.
 */

/*
 * A task of a VEXP2P_TaskType for the playlist at `urls`: one or more "http://" URLs, separated by ";" and tried in
 * turn. A positive `playId` becomes the task's id, unless another task that is not stopped has it: always go by the
 * answer. `vid` and `format` name the video among peers; a video without a name plays from the CDN alone, and a name
 * with a "." in either part, or with more than 249 characters in the two, is refused, as it could be another video's.
 * `mediaType` is only logged. Answers the id, or -1.
 */
VEXP2P_API int VEXP2P_NewTaskByUrl(int playId, int mediaType, int taskType, const char* vid, const char* format,
                                   const char* urls);

/* A live task, which may use peers if `url` contains "TREVALIS=1". `type` is only logged. Answers the id, or -1. */
VEXP2P_API int VEXP2P_NewTask(const char* programId, const char* taskGuid, const char* url, int type);

/*
 * A task whose URLs and name come from a video-information document; `vid` and `format` go into reports only. Answers
 * the id, VEXP2P_ERR_BAD_DOCUMENT or -1; a document that is unreadable or reports a failure also raises its event. A
 * document without a key id whose video id or selected format holds a "." is refused.
 */
VEXP2P_API int VEXP2P_NewTaskByVinfo(int playId, int mediaType, int taskType, const char* vid, const char* format,
                                     const char* vinfoXml);

/* Answers 1 when the task is started, else 0. */
VEXP2P_API int VEXP2P_StartTask(int taskId);

/*
 * A VOD task that several play ids share stops with the last of them; stopping any loop task, or VEXP2P_LOOP_ID, stops
 * them all. The engine frees stopped tasks in its own time.
 */
VEXP2P_API void VEXP2P_StopTask(int taskId);
VEXP2P_API void VEXP2P_DelAllTask(void);

/* Deletes every task marked with VEXP2P_SetIsCharge. */
VEXP2P_API void VEXP2P_ClearChargeVideoInfo(void);

/* ---- The player's data. None of these waits for it: each answers a length or a VEXP2P_Result. ---- */

/* Copies the player's playlist; do not count on a terminator. Its segments are named "<number>.ts". */
VEXP2P_API int VEXP2P_GetM3U8(int taskId, char* buf, int len);

/* The segment's size. Asking for an incomplete VOD segment makes the engine fetch it first. */
VEXP2P_API int VEXP2P_GetTsSize(int taskId, const char* name);

/*
 * Copies the checked bytes of the segment from `offset` on. VEXP2P_NOT_YET means that they can still come. Once the CDN
 * has replaced the segment by one of another size, reads answer VEXP2P_ERR_DOWNLOAD until VEXP2P_GetTsSize is asked
 * again. The task becomes the current play task.
 */
VEXP2P_API int VEXP2P_ReadTsData(int taskId, const char* name, int offset, char* buf, int len);

/*
 * Reads complete segments as one stream, up to VEXP2P_END_OF_STREAM. A missing task, and VEXP2P_LOOP_ID, answer 0. The
 * task becomes the current play task.
 */
VEXP2P_API int VEXP2P_GetMediaData(int taskId, char* buf, int len);

/* The player gave up on a segment before it had all of it. */
VEXP2P_API void VEXP2P_CloseRequest(int taskId, const char* name);

/*
 * ---- Task state. ----
 *
 * Without the engine or the task the getters answer 0, unless said otherwise. VEXP2P_LOOP_ID names no task here: use
 * the loop task's own id.
 */

/* Copies the task's video-information document without a terminator: its length, or a VEXP2P_Result. */
VEXP2P_API int VEXP2P_GetTaskVinfo(int taskId, char* buf, int len);

/* Writes the task's byte counts and speeds as terminated JSON; 1 when that fitted. `kind` is ignored. */
VEXP2P_API int VEXP2P_GetTaskInfoEx(int taskId, int kind, char* buf, int len);

/* The VEXP2P_TaskType, or -1. */
VEXP2P_API int VEXP2P_GetTaskType(int taskId);

/* The second at which the play starts (`end` is ignored); call it before VEXP2P_StartTask. 0, or -1 without engine. */
VEXP2P_API int VEXP2P_SetPlayTime(int taskId, int start, int end);

/* The seconds in the player's own buffer, for the reports. */
VEXP2P_API void VEXP2P_SetRemainTime(int taskId, float seconds);

/* Marks paid content. */
VEXP2P_API void VEXP2P_SetIsCharge(int taskId, int isCharge);

/* The play's name in the reports. */
VEXP2P_API void VEXP2P_SetTaskGUID(int taskId, const char* guid);

/* A VEXP2P_PlayerState, for the current play task. */
VEXP2P_API void VEXP2P_SetPlayerState(int state);

/* KiB a second. Never waits: answers 0 while the engine is busy. */
VEXP2P_API int VEXP2P_GetDownloadSpeed(int taskId);

/* The URL that the current play task uses, valid until this thread calls again. Never waits: empty while busy. */
VEXP2P_API const char* VEXP2P_GetCurrentPlayCDNURL(void);

/* Seconds: of the whole playlist, and from its start to the end of the segment that was completed last. */
VEXP2P_API int VEXP2P_GetTotalTime(int taskId);
VEXP2P_API int VEXP2P_GetCurrentBufferTime(int taskId);

/* A number that the task keeps for the application. */
VEXP2P_API int VEXP2P_GetGlobalErrorCode(int taskId);
VEXP2P_API void VEXP2P_SetGlobalErrorCode(int taskId, int code);

/* Always VEXP2P_LOOP_ID. */
VEXP2P_API int VEXP2P_GetLoopID(int taskId);

/* ---- Kept for callers that link to them. They do nothing, and answer 0 or the empty text. ---- */

VEXP2P_API void VEXP2P_ClearUserData(void);
VEXP2P_API void VEXP2P_Log(const char* format, ...);
VEXP2P_API void VEXP2P_DelTask(int taskId);
VEXP2P_API int VEXP2P_GetTaskInfo(int taskId, void* info);
VEXP2P_API const char* VEXP2P_GetBackPlayCDNUrl(int taskId);

/* ---- For a host that runs a peer client of its own on the engine's tracker login and UDP socket. ---- */

/* Each works before VEXP2P_Init; null switches the callback off. */
/* Datagrams on the engine's socket that are no peer messages. */
VEXP2P_API void SetUdpRecvCallback(VEXP2P_UdpRecvCallback callback, void* param);
/* Answers to QuerySeed that name at least one seed, ourselves included. */
VEXP2P_API void SetQuerySeedCallback(VEXP2P_QuerySeedCallback callback, void* param);
/* A peer at ip:port asks for a punch; `uin` is the low half of our own user number. */
VEXP2P_API void SetRelayReqCallback(VEXP2P_RelayReqCallback callback, void* param);
/* Answers to RelayPunchReq; a result of 0 means that the peer accepted. */
VEXP2P_API void SetRelayRspCallback(VEXP2P_RelayRspCallback callback, void* param);

/* The VEXP2P_PunchType for a peer of that VEXP2P_NatType; -1 without the engine. */
VEXP2P_API int TestPunchType(int peerNatType);

/* The socket's local and public address, 0 while unknown. Any pointer may be null. Answers 0. */
VEXP2P_API int GetUdpIPAndPort(unsigned* localIp, unsigned short* localPort, unsigned* realIp,
                               unsigned short* realPort);

/* The user number that the tracker gave us last, perhaps in an earlier run; 0 while there is none. */
VEXP2P_API long long GetPeerServerUin(void);

/* Asks the peer's punch server at ip:port to relay a punch. 0 when sent, -1 without the engine, else an error code. */
VEXP2P_API int RelayPunchReq(int channelId, long long peerUin, unsigned ip, unsigned short port);

/* Asks the tracker for 30 seeds. 0 when sent, -1 for file 0 or without the engine, else an error code. */
VEXP2P_API int QuerySeed(unsigned fileId);

/* Sends one datagram from the engine's socket, with sendto's flags. Answers the bytes sent, or -1. */
VEXP2P_API int SendUdpData(const char* data, int len, unsigned ip, unsigned short port, int flags);

/* What ReportFileID answers besides 0 and -1. */
enum VEXP2P_ReportResult {
    VEXP2P_REPORT_NOT_LOGGED_IN = -11, /* nothing went out */
    VEXP2P_REPORT_NOT_SENT = -12       /* a datagram of it could not be sent; the others went */
};

/*
 * Tells the tracker which files the host now holds and no longer holds, in as many datagrams of at most 1,472 bytes as
 * that takes, each a report of its own. 0 once every one of them has gone out, -1 without the engine, or a
 * VEXP2P_ReportResult. The tracker's answer is not awaited.
 */
VEXP2P_API int ReportFileID(const unsigned* added, int addedCount, const unsigned* removed, int removedCount);

#ifdef __cplusplus
}
#endif

#endif /* SORVANE_H */
