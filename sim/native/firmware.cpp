#include "sim/native/firmware.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "sim/chip/error.h"

namespace sim {

FirmwareModule::FirmwareModule(std::string path) : path_(std::move(path)) {}

// The module is copied into an anonymous memory file for every load: the
// dynamic loader sees a new file each time and maps a new instance, with its
// own data and bss, instead of handing back the one already loaded.
FirmwareInstance FirmwareModule::load() const
{
    std::ifstream file(path_, std::ios::binary | std::ios::ate);
    if (!file) {
        fail("firmware: cannot read " + path_);
    }
    // Read in one piece: a module built with the sanitizers is a few
    // megabytes, and every power-on and reset loads it.
    std::vector<char> image(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    if (!file.read(image.data(), static_cast<std::streamsize>(image.size()))) {
        fail("firmware: cannot read " + path_);
    }
    const int fd = memfd_create("zapgoblin-firmware", MFD_CLOEXEC);
    if (fd < 0) {
        fail("firmware: memfd_create failed");
    }
    size_t written = 0;
    while (written < image.size()) {
        const ssize_t n = ::write(fd, image.data() + written, image.size() - written);
        if (n <= 0) {
            ::close(fd);
            fail("firmware: cannot copy " + path_);
        }
        written += static_cast<size_t>(n);
    }
    const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = dlopen(fd_path.c_str(), RTLD_NOW | RTLD_LOCAL | (keep_copies_mapped ? RTLD_NODELETE : 0));
    ::close(fd);
    if (handle == nullptr) {
        fail(std::string("firmware: cannot load ") + path_ + ": " + dlerror());
    }
    FirmwareInstance instance;
    instance.handle = handle;
    instance.vectors = static_cast<const void* const*>(dlsym(handle, "vector_table"));
    instance.attach = reinterpret_cast<void (*)(const host_bus_t*)>(dlsym(handle, "host_bus_attach"));
    if (instance.vectors == nullptr || instance.attach == nullptr) {
        dlclose(handle);
        fail("firmware: " + path_ + " exports no vector_table or host_bus_attach");
    }
    return instance;
}

void FirmwareModule::unload(FirmwareInstance& instance)
{
    if (instance.handle != nullptr) {
        dlclose(instance.handle);
    }
    instance = {};
}

}  // namespace sim
