// The run-time bindings of the audio libraries: what each says when its library cannot be
// loaded or lacks a function, checked against the dynamic loader's own answers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "audio/fluidsynth_library.h"
#include "audio/glib_library.h"
#include "audio/mpg123_library.h"
#include "audio/samplerate_library.h"
#include "audio/sndfile_library.h"
#include "audio/synthesizer.h"

namespace {

using namespace kv;

// What one binding answers for a library name: its failure, empty when bound.
struct Binding {
    const char* title;
    const char* soname;  // the real library
    std::function<std::string(const std::string&)> failureFor;
};

template <typename Api>
std::function<std::string(const std::string&)> FailureOf(LibraryBinding<Api> (*bind)(const std::string&)) {
    return [bind](const std::string& soname) { return bind(soname).failure(); };
}

const Binding kBindings[] = {
    {"FluidSynth", kFluidSynthLibraryName, FailureOf(&BindFluidSynth)},
    {"GLib", kGlibLibraryName, FailureOf(&BindGlib)},
    {"libsndfile", kSndfileLibraryName, FailureOf(&BindSndfile)},
    {"libsamplerate", kSamplerateLibraryName, FailureOf(&BindSamplerate)},
    {"libmpg123", kMpg123LibraryName, FailureOf(&BindMpg123)},
};

// The loader's reason for a name it cannot open, asked of it directly.
std::string LoaderReason(const std::string& soname) {
    dlerror();
    if (void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        dlclose(handle);
        return {};
    }
    const char* why = dlerror();
    return why ? why : "";
}

TEST(LibraryBinding, EachInstalledLibraryBindsWhole) {
    for (const Binding& b : kBindings) {
        SCOPED_TRACE(b.soname);
        EXPECT_EQ(b.failureFor(b.soname), "");
    }
}

TEST(LibraryBinding, AMissingLibraryIsNamedWithTheLoadersReason) {
    const std::string absent = "libkv-absent.so.7";
    const std::string reason = LoaderReason(absent);
    ASSERT_FALSE(reason.empty()) << absent << " exists";
    for (const Binding& b : kBindings) {
        SCOPED_TRACE(b.title);
        EXPECT_EQ(b.failureFor(absent), std::string(b.title) + " (" + absent + ") could not be loaded: " + reason);
    }
}

// libz is a library, but none of these: the first function missing is named, and it is one
// the real library has and libz has not.
TEST(LibraryBinding, ALibraryWithoutTheFunctionsNamesTheOneMissing) {
    const std::string other = "libz.so.1";
    void* zlib = dlopen(other.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(zlib, nullptr) << dlerror();
    for (const Binding& b : kBindings) {
        SCOPED_TRACE(b.title);
        const std::string failure = b.failureFor(other);
        const std::string lead = std::string(b.title) + " (" + other + ") lacks the function ";
        ASSERT_TRUE(failure.starts_with(lead)) << failure;
        const std::string function = failure.substr(lead.size());
        EXPECT_EQ(dlsym(zlib, function.c_str()), nullptr) << function;
        // Kept loaded, as the program keeps them: what their start-up allocated stays theirs.
        void* real = dlopen(b.soname, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(real, nullptr) << dlerror();
        EXPECT_NE(dlsym(real, function.c_str()), nullptr) << function;
    }
}

// The process's own bindings are made once: every call gives the same table.
TEST(LibraryBinding, TheProcessBindsEachLibraryOnce) {
    EXPECT_EQ(&FluidSynthLibrary(), &FluidSynthLibrary());
    ASSERT_TRUE(FluidSynthLibrary());
    void* real = dlopen(kFluidSynthLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(real, nullptr) << "bound, yet not loaded";
    EXPECT_EQ(reinterpret_cast<void*>(FluidSynthLibrary()->noteOn), dlsym(real, "fluid_synth_noteon"));
    EXPECT_EQ(Synthesizer::LibraryFailure(), "");
    EXPECT_FALSE(Synthesizer::LibraryVersion().empty());
}

}  // namespace
