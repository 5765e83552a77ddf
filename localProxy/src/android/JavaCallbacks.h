// The calls into DownloadFacade: log lines to printTag, messages to pushCallerMessage. They run on whichever thread has
// something to say. What the Java method throws is printed and dropped.
#pragma once

#include <jni.h>

namespace duzi {

inline constexpr char kFacadeClass[] = "com/velmora/dravomix/DownloadFacade";

// Makes these two calls the log sink and the message sink.
void InstallJavaCallbacks();

// Log lines go to the platform's log until both are set.
void setMethodPrint(jmethodID method);
void setJavaObj(JNIEnv* env, jobject facade);

// Whether this thread is inside printTag or pushCallerMessage.
bool IsInsideCallback();

}  // namespace duzi
