// The Java VM, its threads and its classes. Any thread. Nothing here leaves a Java exception pending.
#pragma once

#include "localProxy/src/android/JavaRef.h"

namespace duzi {

inline constexpr jint kJniVersion = JNI_VERSION_1_2;

// Keeps the VM and the application's class loader. Call it on the thread that loads the library.
bool piInitJNI(JavaVM* vm);
void piDeinitJNI();

// The calling thread's environment; null when there is none to be had. A thread that is unknown to the VM is attached,
// and detached again when it ends.
JNIEnv* piAttachJVM();

// Prints and clears the pending exception; true when there was one.
bool piClearException(JNIEnv* env);

// Names are written with slashes. The first finds the application's classes, which a thread that we attached cannot
// see otherwise; the second is for the platform's own.
LocalRef<jclass> piFindClass(JNIEnv* env, const char* name);
LocalRef<jclass> piFindClassForSystemClass(JNIEnv* env, const char* name);

// An instance method or constructor; null when it or the class is missing.
jmethodID piFindMethod(JNIEnv* env, const LocalRef<jclass>& type, const char* name, const char* signature);

}  // namespace duzi
