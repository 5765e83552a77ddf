// Values on their way to and from Java. Where memory runs out the result is null, with no exception pending.
#pragma once

#include <string>
#include <string_view>

#include "localProxy/src/android/JavaRef.h"

namespace duzi {

LocalRef<> piCreateJavaInteger(JNIEnv* env, int value);

// From any bytes: what is not UTF-8 becomes U+FFFD.
LocalRef<jstring> piCreateJavaString(JNIEnv* env, std::string_view text);

// An empty text gives an array of length 0.
LocalRef<jbyteArray> piCreateJavaByteArray(JNIEnv* env, std::string_view bytes);

// The same, but an empty text gives null.
LocalRef<jbyteArray> piCStringToJavaByteArray(JNIEnv* env, std::string_view bytes);

// Standard UTF-8, not the VM's modified form. Null gives the empty text; an unpaired surrogate becomes U+FFFD, and so
// does U+0000, which would cut the text short.
std::string piJavaStringToString(JNIEnv* env, jstring text);

}  // namespace duzi
