// Every OpenSSL function that the fetch and Asio's TLS stream call is defined here as a
// forwarder to the function of that name in the loaded library. The definitions repeat the
// declarations of OpenSSL's headers: a different return type does not compile, and different
// parameters define an overload instead, leaving OpenSSL's function undefined. Since libssl is
// not linked, that, or a function the fetch starts to call that is missing here, fails the
// link. The list is what the fetch's translation unit refers to when built without
// optimisation (a superset: optimisers drop some of Asio's unused branches, and not the same).
#include "metrics/openssl_on_demand.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// X(return type, name, parameters, arguments)
#define PLUMETER_OPENSSL_FUNCTIONS(X)                                                            \
  X(long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))             \
  X(size_t, BIO_ctrl_pending, (BIO * b), (b))                                                    \
  X(int, BIO_free, (BIO * a), (a))                                                               \
  X(int, BIO_new_bio_pair, (BIO * *bio1, size_t writebuf1, BIO * *bio2, size_t writebuf2),       \
    (bio1, writebuf1, bio2, writebuf2))                                                          \
  X(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))                             \
  X(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))                      \
  X(void, ERR_clear_error, (void), ())                                                           \
  X(unsigned long, ERR_get_error, (void), ())                                                    \
  X(const char*, ERR_lib_error_string, (unsigned long e), (e))                                   \
  X(const char*, ERR_reason_error_string, (unsigned long e), (e))                                \
  X(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg)) \
  X(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))                                                  \
  X(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))                       \
  X(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ssl, int idx), (ssl, idx))                       \
  X(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))                     \
  X(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))                                     \
  X(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))            \
  X(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))                               \
  X(int, SSL_CTX_set_ex_data, (SSL_CTX * ssl, int idx, void* data), (ssl, idx, data))            \
  X(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))                      \
  X(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),                 \
    (ctx, mode, callback))                                                                       \
  X(int, SSL_accept, (SSL * ssl), (ssl))                                                         \
  X(int, SSL_connect, (SSL * ssl), (ssl))                                                        \
  X(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))         \
  X(void, SSL_free, (SSL * ssl), (ssl))                                                          \
  X(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))                                      \
  X(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))                             \
  X(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))                               \
  X(int, SSL_get_shutdown, (const SSL* ssl), (ssl))                                              \
  X(long, SSL_get_verify_result, (const SSL* ssl), (ssl))                                        \
  X(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))                                                       \
  X(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))                             \
  X(void, SSL_set_bio, (SSL * s, BIO * rbio, BIO * wbio), (s, rbio, wbio))                       \
  X(int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))                    \
  X(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))                      \
  X(const SSL_METHOD*, TLS_client_method, (void), ())                                            \
  X(const SSL_METHOD*, TLS_method, (void), ())                                                   \
  X(const SSL_METHOD*, TLS_server_method, (void), ())                                            \
  X(int, X509_VERIFY_PARAM_set1_host,                                                            \
    (X509_VERIFY_PARAM * param, const char* name, size_t namelen), (param, name, namelen))       \
  X(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc),          \
    (param, ipasc))                                                                              \
  X(void, X509_VERIFY_PARAM_set_hostflags, (X509_VERIFY_PARAM * param, unsigned int flags),      \
    (param, flags))                                                                              \
  X(const char*, X509_verify_cert_error_string, (long n), (n))

namespace plumeter::metrics {
namespace {

enum Slot : std::size_t {
#define PLUMETER_SLOT(ret, name, params, args) k_##name,
  PLUMETER_OPENSSL_FUNCTIONS(PLUMETER_SLOT)
#undef PLUMETER_SLOT
      kSlots
};

constexpr std::array<const char*, kSlots> kNames = {
#define PLUMETER_NAME(ret, name, params, args) #name,
    PLUMETER_OPENSSL_FUNCTIONS(PLUMETER_NAME)
#undef PLUMETER_NAME
};

std::mutex loadMutex;
std::atomic<bool> loaded{false};
// Written once under loadMutex before `loaded` is set; read only after `loaded` is seen set.
std::array<void*, kSlots> functions{};

void* function(Slot slot) {
  if (!loaded.load(std::memory_order_acquire)) [[unlikely]] {
    // A fetch asks for the library before its first OpenSSL call; reaching this is a bug.
    std::fprintf(stderr, "plumeter: %s called before OpenSSL was loaded\n", kNames[slot]);
    std::abort();
  }
  return functions[slot];
}

}  // namespace

MaybeError LoadOpenSSL(const char* library) {
  if (loaded.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(loadMutex);
  if (loaded.load(std::memory_order_relaxed)) return std::nullopt;
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Error(fmt::format("cannot load OpenSSL: {}", dlerror()));
  std::array<void*, kSlots> found{};
  for (std::size_t i = 0; i < kSlots; ++i) {
    found[i] = dlsym(handle, kNames[i]);
    if (found[i] == nullptr) {
      dlclose(handle);
      return Error(fmt::format("cannot load OpenSSL: {} has no {}", library, kNames[i]));
    }
  }
  functions = found;
  loaded.store(true, std::memory_order_release);
  return std::nullopt;  // the handle stays open for the life of the process
}

}  // namespace plumeter::metrics

// The forwarders, at the global namespace where OpenSSL's headers declare them (C linkage).
#define PLUMETER_FORWARD(ret, name, params, args)                                               \
  ret name params {                                                                             \
    using Fn = decltype(&::name);                                                               \
    return reinterpret_cast<Fn>(plumeter::metrics::function(plumeter::metrics::k_##name)) args; \
  }
PLUMETER_OPENSSL_FUNCTIONS(PLUMETER_FORWARD)
#undef PLUMETER_FORWARD
