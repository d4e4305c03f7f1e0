// The libcurl functions the host calls, opening libcurl at the first call.
// The program is not linked against it: libcurl and the libraries it brings
// in would load at every start, while only a web icon, fetched now and then,
// needs them. When libcurl cannot be opened, initialising fails and no
// transfer handle is made, so that a fetch finds nothing.
#include <cstdarg>
#include <exception>

#include "base/shared_library.hpp"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace orvia {
namespace {

SharedLibrary& curlLibrary() {
    static SharedLibrary library({"libcurl.so.4"});
    return library;
}

template <typename Function>
Function* curlFunction(const char* name) {
    try {
        return curlLibrary().function<Function>(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace
}  // namespace orvia

extern "C" {

CURLcode curl_global_init(long flags) {
    static const auto real = orvia::curlFunction<decltype(curl_global_init)>("curl_global_init");
    return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    static const auto real = orvia::curlFunction<decltype(curl_easy_init)>("curl_easy_init");
    return real ? real() : nullptr;
}

// The functions below are only reached with a handle from curl_easy_init, so
// the library is open.
void curl_easy_cleanup(CURL* handle) {
    static const auto real = orvia::curlLibrary().function<decltype(curl_easy_cleanup)>("curl_easy_cleanup");
    real(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
    static const auto real = orvia::curlLibrary().function<decltype(curl_easy_perform)>("curl_easy_perform");
    return real(handle);
}

// The one value after the option has the type the option's number range
// gives it, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    static const auto real = orvia::curlLibrary().function<decltype(curl_easy_setopt)>("curl_easy_setopt");
    va_list values;
    va_start(values, option);
    CURLcode result = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(handle, option, va_arg(values, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = real(handle, option, va_arg(values, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        result = real(handle, option, va_arg(values, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = real(handle, option, va_arg(values, curl_off_t));
    } else {
        result = real(handle, option, va_arg(values, void*));
    }
    va_end(values);
    return result;
}

}  // extern "C"
