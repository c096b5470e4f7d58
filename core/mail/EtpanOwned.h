#pragma once
// Owning pointers for libetpan's structures, each freed with the library's own function.
#include <libetpan/libetpan.h>

#include <memory>

namespace tarnwick {

template <class T, void (*Free)(T*)>
struct EtpanDeleter {
    void operator()(T* p) const {
        if (p != nullptr) Free(p);
    }
};

template <class T, void (*Free)(T*)>
using EtpanPtr = std::unique_ptr<T, EtpanDeleter<T, Free>>;

using SetPtr = EtpanPtr<mailimap_set, mailimap_set_free>;
using FetchTypePtr = EtpanPtr<mailimap_fetch_type, mailimap_fetch_type_free>;
using StoreAttPtr = EtpanPtr<mailimap_store_att_flags, mailimap_store_att_flags_free>;

}  // namespace tarnwick
