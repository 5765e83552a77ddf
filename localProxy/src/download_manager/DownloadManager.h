// The application's operations, on top of the engine's interface and the local server. Any thread; a null text counts
// as an empty one unless said otherwise.
#pragma once

#include <string>

namespace download_manager {

// Starts the local server and the engine, unless they run. Answers 0, or -1 with neither left running. Neither this nor
// dmDeinit may be called from a log sink or a message sink.
int dmInit(const char* cacheDir, const char* dataDir, const char* config);
void dmDeinit();

// Each answers the new task's id, or a number below 1. Only the live task is started. A null vid or format is refused
// with a document, and taken from the query with a URL.
int dmStartPlayByVinfo(int dlType, const char* vid, const char* format, bool isCharge, const char* vinfo, int playId,
                       int startTime, int endTime, int taskType);
int dmStartPlayByUrl(int playId, int dlType, int taskType, const char* vid, const char* format, int duration,
                     const char* url);
int dmStartLivePlay(const char* programId, const char* playId, const char* url, int type, const char* vinfoJson);

// Starts the task and answers the URL for the player; empty when the task is missing or a pre-download.
std::string dmBuildURL(int taskId);
// Starts the task with no player.
void dmPrepareHLS(int taskId);
void dmStopPlay(int taskId);
void dmStopLivePlay(int taskId);
void dmClearChargeVideoInfo();

std::string dmGetVersion();
// Empty when the task has no document, or one of 64 KiB or more.
std::string dmGetVinfoXml(int taskId);
std::string dmGetCurrentPlayCDNURL();
std::string dmGetM3u8UrlBack(int taskId);
int dmGetDownloadSpeed(int taskId);  // KiB a second
int dmGetTotalOffset(int taskId);    // seconds
int dmGetCurrentOffset(int taskId);  // seconds

// The task's own code if it is positive, else the last one that was stored for any task.
int dmGetGlobalErrorCode(int taskId);
void dmSetGlobalErrorCode(int taskId, int code);

void dmSetIsCharge(int taskId, bool isCharge);
void dmSetGuid(int taskId, const char* guid);
void dmSetPlayTime(int taskId, int start, int end);
void dmSetRemainTime(int taskId, int seconds);

void dmSetUserData(const char* key, const char* value);
void dmSetUserDataInt(const char* key, int value);
void dmClearUserData();
void dmSetStorageDevicesInfo(const char* json);
void dmSetAdvRemainTime(int seconds);
void dmSetIsTV(bool isTV);
// Acts on a VEXP2P_AppState; any other event is only logged.
void dmPushEvent(int event);

// Only logged.
void dmSetCookie(const char* cookie);
void dmSetLiveLibraryPath(const char* path);

// The engine's event callback: turns its events into caller messages.
int dmUserDefineHlsCallBack(void* param, int taskId, int msg, void* wParam, void* lParam);

}  // namespace download_manager
