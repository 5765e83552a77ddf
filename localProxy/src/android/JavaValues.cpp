#include "localProxy/src/android/JavaValues.h"

#include <algorithm>
#include <boost/nowide/utf/convert.hpp>

#include "localProxy/src/android/AndroidLog.h"
#include "localProxy/src/android/JNIHelper.h"

namespace duzi {
namespace {

constexpr char16_t kReplacementCharacter = BOOST_NOWIDE_REPLACEMENT_CHARACTER;

// Between UTF-8 and UTF-16, either way; what is malformed becomes the replacement character.
template <class To, class From>
std::basic_string<To> Recode(std::basic_string_view<From> text) {
    return boost::nowide::utf::convert_string<To>(text.data(), text.data() + text.size());
}

}  // namespace

LocalRef<> piCreateJavaInteger(JNIEnv* env, int value) {
    const LocalRef<jclass> type = piFindClassForSystemClass(env, "java/lang/Integer");
    jmethodID constructor = piFindMethod(env, type, "<init>", "(I)V");
    piAssert(constructor != nullptr, {});
    jobject boxed = env->NewObject(type.Get(), constructor, value);
    piClearException(env);
    return {env, boxed};
}

// Not NewStringUTF: that aborts the VM on anything but its own modified UTF-8.
LocalRef<jstring> piCreateJavaString(JNIEnv* env, std::string_view text) {
    const std::u16string units = Recode<char16_t>(text);
    jstring string = env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
    piClearException(env);
    return {env, string};
}

LocalRef<jbyteArray> piCreateJavaByteArray(JNIEnv* env, std::string_view bytes) {
    const auto size = static_cast<jsize>(bytes.size());
    jbyteArray array = env->NewByteArray(size);
    if (array != nullptr && size > 0) {
        env->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(bytes.data()));
    }
    piClearException(env);
    return {env, array};
}

LocalRef<jbyteArray> piCStringToJavaByteArray(JNIEnv* env, std::string_view bytes) {
    return bytes.empty() ? LocalRef<jbyteArray>() : piCreateJavaByteArray(env, bytes);
}

std::string piJavaStringToString(JNIEnv* env, jstring text) {
    piAssert(text != nullptr, {});
    const jsize length = env->GetStringLength(text);
    std::u16string units(length, u'\0');
    env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.data()));
    piClearException(env);
    std::replace(units.begin(), units.end(), u'\0', kReplacementCharacter);
    return Recode<char, char16_t>(units);
}

}  // namespace duzi
