// SPDX-License-Identifier: GPL-3.0-or-later
// The page's calls by name: each operation's arguments are checked against
// its C++ signature, so a call from the page can't reach an operation with
// the wrong count or types. The page knows the texts of these refusals
// (CALL_FAULT in index.html) and reports them as its own fault even where it
// ignores a call's errors: change both together.
#include <fmt/format.h>

#include <exception>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "desktop/app.h"

namespace zb {

namespace {

// The overloads of fromArg convert one argument each and return false for a wrong type or range.
// bindOp picks one by the parameter's type.
bool fromArg(const json& v, int& out) {
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        // Checked apart because a large unsigned number turns negative as int64:
        // 18446744073709551615 would become -1 and pass the range test below.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max()))
            return false;
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return false;
        out = static_cast<int>(n);
        return true;
    }
    // The page's numbers are JavaScript's: a whole 2.0 is 2.
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The range comes first, as converting a double beyond int is undefined; the negated form
        // also refuses NaN. Then 2.5 is refused because int(2.5) is 2.
        if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()) || d != double(int(d)))
            return false;
        out = static_cast<int>(d);
        return true;
    }
    return false;
}

// The page's "none" for a text is null.
bool fromArg(const json& v, std::string& out) {
    if (v.is_null()) {
        out.clear();
        return true;
    }
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// A dropped file: {"name": text, "size": number of bytes, "data": text or null}.
bool fromArg(const json& v, droppedFile& out) {
    // Name and size are required, and other keys are ignored. Data that is missing or null leaves
    // Data unset, which differs from an empty text; any other type refuses the file.
    if (!v.is_object()) return false;
    auto name = v.find("name"), size = v.find("size"), data = v.find("data");
    if (name == v.end() || !name->is_string() || size == v.end() || !size->is_number()) return false;
    double n = size->get<double>();
    // Written as a negation so that NaN is refused along with negative sizes.
    if (!(n >= 0)) return false;
    out.Name = name->get<std::string>();
    // 1.8e19 lies just under 2 to the power of 64, about 1.845e19, so the cast stays in range and
    // larger sizes become the largest number. A fraction is dropped.
    out.Size = n >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(n);
    if (data == v.end() || data->is_null()) out.Data.reset();
    else if (data->is_string()) out.Data = data->get<std::string>();
    else return false;
    return true;
}

bool fromArg(const json& v, std::vector<droppedFile>& out) {
    if (!v.is_array()) return false;
    // Sized first, so each file is converted in its place. One bad file refuses the whole list;
    // the part already filled is then not used by bindOp.
    out.assign(v.size(), {});
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!fromArg(v[i], out[i])) return false;
    return true;
}

// The pointer only selects the overload by its type and is never read. A new parameter type for an
// operation needs both a fromArg and a kindOf.
const char* kindOf(int*) { return "a whole number"; }
const char* kindOf(std::string*) { return "a text"; }
const char* kindOf(std::vector<droppedFile>*) { return "a list of files"; }

// One overload for each type an operation returns; bindOp's call picks it at compile time, so an
// operation with a new return type needs one here.
json toResult(const libView& v) { return toJson(v); }
json toResult(const connResult& r) { return toJson(r); }
json toResult(const addResult& r) { return toJson(r); }
json toResult(const std::optional<updateInfo>& u) { return toJson(u); }
json toResult(const std::string& s) { return s; }
// An empty list of texts goes to the page as null, while an empty list of sets below stays an
// empty array.
json toResult(const std::vector<std::string>& v) { return v.empty() ? json(nullptr) : json(v); }
json toResult(const setInfo& s) { return toJson(s); }
json toResult(const std::vector<setInfo>& v) {
    json out = json::array();
    for (const auto& s : v) out.push_back(toJson(s));
    return out;
}
json toResult(const soundsPage& p) { return toJson(p); }
json toResult(const soundInfo& i) { return toJson(i); }
json toResult(const openedFiles& o) { return toJson(o); }

// Success without a value is null, the same as for an operation that returns void.
Result<json> toResult(const Status& r) {
    if (!r) return fail(r.error());
    return json(nullptr);
}

// Passes a refusal on, or unwraps the value and hands it to the overload for its type. Those
// overloads must be declared above this template to be found.
template <class T>
Result<json> toResult(const Result<T>& r) {
    if (!r) return fail(r.error());
    return toResult(*r);
}

using handler = std::function<Result<json>(App&, const json&)>;

// Wraps a method of App as a handler that takes JSON. The count and types come from the method's
// signature, so a changed signature changes the check with it. `name` is kept as a view, so its
// text must outlive the handler; the literals in operations() do.
template <class R, class... A>
handler bindOp(std::string_view name, R (App::*op)(A...)) {
    return [name, op](App& app, const json& args) -> Result<json> {
        constexpr std::size_t n = sizeof...(A);
        // The count must match exactly, with no defaults: AddSound with two arguments gives
        // "AddSound takes 3 arguments".
        if (!args.is_array() || args.size() != n)
            return fail(fmt::format("{} takes {} argument{}", name, n, n == 1 ? "" : "s"));
        // decay drops const and references, so a `const std::string&` parameter gets a string of
        // its own here that lives through the call.
        std::tuple<std::decay_t<A>...> values;
        std::string bad;
        // Converts from left to right and stops at the first failure, whose text goes into `bad`.
        // MoreSounds with "7" and "x" gives "argument 2 of MoreSounds must be a whole number". The
        // operation runs only if `bad` stayed empty.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((fromArg(args[I], std::get<I>(values)) ||
                    (bad = fmt::format("argument {} of {} must be {}", I + 1, name, kindOf(&std::get<I>(values))),
                     false)) &&
                   ...);
        }(std::index_sequence_for<A...>{});
        if (!bad.empty()) return fail(bad);
        // A void call has no value to hand to toResult, so it needs its own branch, chosen at
        // compile time.
        if constexpr (std::is_void_v<R>) {
            std::apply([&](auto&... a) { (app.*op)(a...); }, values);
            return json(nullptr);
        } else {
            return toResult(std::apply([&](auto&... a) { return (app.*op)(a...); }, values));
        }
    };
}

// Built at the first call and unchanged after, so it can be read without a lock. Each name stands
// twice: the key is what the page's call is looked up by, the other appears in the refusals, so
// keep them alike.
const std::map<std::string_view, handler>& operations() {
    static const std::map<std::string_view, handler> ops = {
        {"Library", bindOp("Library", &App::Library)},
        {"Preview", bindOp("Preview", &App::Preview)},
        {"Add", bindOp("Add", &App::Add)},
        {"AddWithFrameSize", bindOp("AddWithFrameSize", &App::AddWithFrameSize)},
        {"AddRecording", bindOp("AddRecording", &App::AddRecording)},
        {"AddDropped", bindOp("AddDropped", &App::AddDropped)},
        {"AddDroppedFiles", bindOp("AddDroppedFiles", &App::AddDroppedFiles)},
        {"Samples", bindOp("Samples", &App::Samples)},
        {"Remove", bindOp("Remove", &App::Remove)},
        {"Move", bindOp("Move", &App::Move)},
        {"Rename", bindOp("Rename", &App::Rename)},
        {"Detect", bindOp("Detect", &App::Detect)},
        {"DetectDrive", bindOp("DetectDrive", &App::DetectDrive)},
        {"ConnectUSB", bindOp("ConnectUSB", &App::ConnectUSB)},
        {"BrowseUSB", bindOp("BrowseUSB", &App::BrowseUSB)},
        {"ConnectSSH", bindOp("ConnectSSH", &App::ConnectSSH)},
        {"NewHostKey", bindOp("NewHostKey", &App::NewHostKey)},
        {"ForgetHostKey", bindOp("ForgetHostKey", &App::ForgetHostKey)},
        {"Disconnect", bindOp("Disconnect", &App::Disconnect)},
        {"Write", bindOp("Write", &App::Write)},
        {"WriteAnyway", bindOp("WriteAnyway", &App::WriteAnyway)},
        {"KeptAside", bindOp("KeptAside", &App::KeptAside)},
        {"InstallUSB", bindOp("InstallUSB", &App::InstallUSB)},
        {"InstallSSH", bindOp("InstallSSH", &App::InstallSSH)},
        {"CheckUpdate", bindOp("CheckUpdate", &App::CheckUpdate)},
        {"Update", bindOp("Update", &App::Update)},
        {"Sets", bindOp("Sets", &App::Sets)},
        {"SaveSet", bindOp("SaveSet", &App::SaveSet)},
        {"LoadSet", bindOp("LoadSet", &App::LoadSet)},
        {"DeleteSet", bindOp("DeleteSet", &App::DeleteSet)},
        {"Sounds", bindOp("Sounds", &App::Sounds)},
        {"ChooseSounds", bindOp("ChooseSounds", &App::ChooseSounds)},
        {"OpenSounds", bindOp("OpenSounds", &App::OpenSounds)},
        {"MoreSounds", bindOp("MoreSounds", &App::MoreSounds)},
        {"SoundInfo", bindOp("SoundInfo", &App::SoundInfo)},
        {"SoundSamples", bindOp("SoundSamples", &App::SoundSamples)},
        {"AddSound", bindOp("AddSound", &App::AddSound)},
        {"OpenedFiles", bindOp("OpenedFiles", &App::OpenedFiles)},
        {"AddOpened", bindOp("AddOpened", &App::AddOpened)},
    };
    return ops;
}

}  // namespace

// Looks the name up, runs its handler and returns the value or a refusal. Anything derived from
// std::exception thrown on the way becomes a failed call and doesn't reach the caller.
Result<json> App::call(std::string_view name, const json& args) {
    auto it = operations().find(name);
    if (it == operations().end()) return fail(fmt::format("there is no operation {}", name));
    try {
        auto r = it->second(*this, args);
        // The message is wrapped as JSON because validText works on that; refusals and results
        // thus go through the same step.
        if (!r) return fail(validText(json(r.error().message)).get<std::string>());
        return validText(std::move(*r));
    } catch (const std::exception& e) {
        return fail(callFailed(name, e.what()));
    }
}

}  // namespace zb
