// SPDX-License-Identifier: GPL-3.0-or-later
// The shell's parts that need no display: the page channel (order, pages,
// closing), the call threads (overlap, idle), the folder chooser's answer and the page's side of the
// bridge, run in JavaScriptCore as the web view would run it, with the
// shell's message handler stood in for by a script.
#include <gtest/gtest.h>

#include <glib.h>
#include <jsc/jsc.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/bridge_script.h"
#include "shell/gtk/call_threads.h"
#include "shell/gtk/meant_folder.h"
#include "shell/gtk/page_channel.h"
#include "support/test_support.h"

namespace {

using zb::json;
using namespace std::chrono_literals;

constexpr auto deadline = 60s;

// A channel whose scripts are collected; turn() runs what the channel has
// put on the main loop, as a turn of GTK's loop would.
struct channelRig {
    std::vector<std::string> scripts;
    std::shared_ptr<zb::pageChannel> channel =
        std::make_shared<zb::pageChannel>([this](const std::string& s) { scripts.push_back(s); });

    void turn() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    std::string all() const {
        std::string s;
        for (const auto& x : scripts) s += x;
        return s;
    }
};

TEST(PageChannel, EventsSentBeforeThePageIsReadyArriveInOrderOnceItIs) {
    channelRig r;
    r.channel->event("first", json{{"n", 1}});
    r.channel->event("second", json{{"n", 2}});
    r.turn();
    EXPECT_TRUE(r.scripts.empty()) << "nothing is run while no page is ready";
    r.channel->pageReady();
    r.turn();
    ASSERT_EQ(r.scripts.size(), 1u);
    EXPECT_EQ(r.scripts[0], "__zbNative.event(\"first\",{\"n\":1});__zbNative.event(\"second\",{\"n\":2});");
}

TEST(PageChannel, AnswersAreWrittenForThePromiseThatWaits) {
    channelRig r;
    r.channel->pageReady();
    const auto page = r.channel->page();
    r.channel->answer(page, 3, json{{"ok", true}});
    r.channel->answer(page, 4, zb::fail("no such list"));
    r.turn();
    EXPECT_EQ(r.all(), "__zbNative.answer(3,true,{\"ok\":true});__zbNative.answer(4,false,\"no such list\");");
}

TEST(PageChannel, AnswersToAnEarlierPageAreDroppedAndEventsWaitForTheNext) {
    channelRig r;
    r.channel->pageReady();
    const auto first = r.channel->page();
    r.channel->pageGone();  // a reload starts
    r.channel->answer(first, 7, json("late"));
    r.channel->event("kept", json(nullptr));
    r.turn();
    EXPECT_TRUE(r.scripts.empty()) << "nothing is run between two pages";
    r.channel->pageReady();
    const auto second = r.channel->page();
    EXPECT_NE(second, first);
    r.channel->answer(second, 8, json("fresh"));
    r.turn();
    EXPECT_EQ(r.all(), "__zbNative.event(\"kept\",null);__zbNative.answer(8,true,\"fresh\");");
}

TEST(PageChannel, ABurstFromSeveralThreadsIsOneScriptKeepingEachThreadsOrder) {
    channelRig r;
    r.channel->pageReady();
    constexpr int threads = 4, each = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&r, t] {
            for (int i = 0; i < each; ++i) r.channel->event("t" + std::to_string(t), json(i));
        });
    for (auto& s : senders) s.join();
    r.turn();
    ASSERT_EQ(r.scripts.size(), 1u);
    for (int t = 0; t < threads; ++t) {
        std::size_t at = 0;
        for (int i = 0; i < each; ++i) {
            const std::string one = "__zbNative.event(\"t" + std::to_string(t) + "\"," + std::to_string(i) + ");";
            auto found = r.scripts[0].find(one, at);
            ASSERT_NE(found, std::string::npos) << one << " missing or out of order";
            at = found + one.size();
        }
    }
}

TEST(PageChannel, NothingIsSentOnceClosed) {
    channelRig r;
    r.channel->pageReady();
    r.channel->event("queued", json(1));
    r.channel->close();
    r.channel->event("after", json(2));
    r.channel->answer(r.channel->page(), 1, json(3));
    r.turn();
    EXPECT_TRUE(r.scripts.empty()) << r.all();
}

TEST(PageChannel, ScriptLiteralsAreAsciiWhateverTheText) {
    struct {
        json value;
        std::string literal;
    } cases[] = {
        {json("plain"), "\"plain\""},
        // Line and paragraph separators end a line in older script engines.
        {json("a\u2028b\u2029c"), "\"a\\u2028b\\u2029c\""},
        {json("Überflieger"), "\"\\u00dcberflieger\""},
        {json("\xff" "x"), "\"\\ufffdx\""},
        {json{{"name", "\xc3"}}, "{\"name\":\"\\ufffd\"}"},
        {json("</script>"), "\"</script>\""},
    };
    for (const auto& c : cases) EXPECT_EQ(zb::scriptLiteral(c.value), c.literal);
}

TEST(CallThreads, CallsOverlapAndIdleIsSeenOnceAllHaveEnded) {
    zb::callThreads calls;
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0, sawBoth = 0;
    bool release = false;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(calls.start([&] {
            std::unique_lock lock(mu);
            ++arrived;
            cv.notify_all();
            // Each waits for the other: only overlapping calls get past.
            if (cv.wait_for(lock, deadline, [&] { return arrived == 2; })) ++sawBoth;
            cv.wait_for(lock, deadline, [&] { return release; });
        }));
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, deadline, [&] { return arrived == 2; })) << "waited for both calls to start";
    }
    EXPECT_FALSE(calls.waitIdle(1ms)) << "two calls still run";
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(calls.waitIdle(deadline)) << "waited for both calls to end";
    EXPECT_EQ(sawBoth, 2);
}

TEST(CallThreads, ACallMayOutliveTheObjectThatStartedIt) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false, ended = false;
    {
        zb::callThreads calls;
        ASSERT_TRUE(calls.start([&] {
            std::unique_lock lock(mu);
            cv.wait_for(lock, deadline, [&] { return release; });
            ended = true;
            cv.notify_all();
        }));
    }
    std::unique_lock lock(mu);
    release = true;
    cv.notify_all();
    EXPECT_TRUE(cv.wait_for(lock, deadline, [&] { return ended; })) << "waited for the call to end";
}

// The bridge script in a bare JavaScriptCore context: the message handler
// the shell registers is a script that keeps what was posted.
class BridgeScript : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = jsc_context_new();
        // A bare context lacks the web's queueMicrotask: the same job queue.
        run("var window = globalThis; var posted = [];"
            "globalThis.queueMicrotask = fn => { Promise.resolve().then(fn); };"
            "window.webkit = {messageHandlers: {zb: {postMessage(m) { posted.push(JSON.parse(m)); }}}};");
        std::string script(zb::bridgeScript());
        g_autoptr(JSCValue) ignored = jsc_context_evaluate(context_, script.c_str(), -1);
        ASSERT_EQ(exception(), "") << "the bridge script runs";
    }
    void TearDown() override { g_object_unref(context_); }

    // The value of `code` as JSON text, after the promise jobs it queued.
    std::string run(const std::string& code) {
        g_autoptr(JSCValue) ignored = jsc_context_evaluate(context_, code.c_str(), -1);
        if (auto e = exception(); !e.empty()) return "exception: " + e;
        g_autoptr(JSCValue) v = jsc_context_evaluate(context_, "JSON.stringify(globalThis.result)", -1);
        g_autofree char* text = jsc_value_to_string(v);
        return text ? text : "";
    }
    std::string exception() {
        JSCException* e = jsc_context_get_exception(context_);
        if (!e) return "";
        std::string m = jsc_exception_get_message(e);
        jsc_context_clear_exception(context_);
        return m;
    }

    JSCContext* context_ = nullptr;
};

TEST_F(BridgeScript, AnnouncesItselfOnceThenPostsEachCall) {
    EXPECT_EQ(run("result = posted"), "[{\"ready\":true}]");
    EXPECT_EQ(run("zbBridge.call('Echo', 1, 'two'); zbBridge.call(5); result = posted.slice(1)"),
              "[{\"id\":1,\"name\":\"Echo\",\"args\":[1,\"two\"]},{\"id\":2,\"name\":\"5\",\"args\":[]}]");
}

TEST_F(BridgeScript, AnswersSettleTheirOwnPromiseOnce) {
    run("result = {};"
        "zbBridge.call('A').then(v => result.a = v, e => result.a = 'rejected');"
        "zbBridge.call('B').then(v => result.b = 'resolved', e => result.b = e instanceof Error ? e.message : e);");
    // Out of order, a second answer to the same call, an answer nobody waits for.
    run("__zbNative.answer(2, false, 'no such list');"
        "__zbNative.answer(1, true, {x: [1]});"
        "__zbNative.answer(1, false, 'too late');"
        "__zbNative.answer(99, true, 'nobody');");
    EXPECT_EQ(run(""), "{\"b\":\"no such list\",\"a\":{\"x\":[1]}}");
}

TEST_F(BridgeScript, EventsBeforeTheFirstSubscriberAreKeptAndDeliveredInOrder) {
    run("result = [];"
        "__zbNative.event('write', 1); __zbNative.event('other', 'o'); __zbNative.event('write', 2);");
    // Kept ones come after the subscribing script, before later events.
    EXPECT_EQ(run("zbBridge.on('write', p => result.push(p)); result.push('subscribed')"), "[\"subscribed\",1,2]");
    EXPECT_EQ(run("__zbNative.event('write', 3)"), "[\"subscribed\",1,2,3]");
    EXPECT_EQ(run("zbBridge.on('write', p => result.push('second ' + p)); __zbNative.event('write', 4)"),
              "[\"subscribed\",1,2,3,4,\"second 4\"]") << "a second subscriber gets only what comes after it";
    EXPECT_EQ(run("zbBridge.on('other', p => result.push(p))"), "[\"subscribed\",1,2,3,4,\"second 4\",\"o\"]");
}

TEST_F(BridgeScript, AHandlerThatThrowsDoesNotStopTheOthers) {
    run("result = []; console.error = () => {};"
        "zbBridge.on('e', () => { throw new Error('broken'); });"
        "zbBridge.on('e', p => result.push(p));");
    EXPECT_EQ(run("__zbNative.event('e', 'reached')"), "[\"reached\"]");
}

TEST_F(BridgeScript, ThePageCannotReplaceTheBridge) {
    EXPECT_EQ(run("try { zbBridge.on('x', 'not a function'); } catch (e) { result = [e.name, e.message]; }"),
              "[\"TypeError\",\"zbBridge.on needs a function\"]");
    run("result = [window.zbBridge === (window.zbBridge = 1, window.zbBridge), Object.isFrozen(zbBridge),"
        " Object.keys(window).includes('__zbNative')]");
    EXPECT_EQ(run(""), "[true,true,false]");
}

// What GTK's folder chooser answers for a typed path (completed with a
// subfolder, or with the start of the subfolders' names), and for a folder
// picked with the pointer, against real folders.
TEST(MeantFolder, TheFolderTheUserTypedOrPicked) {
    zbtest::TempDir tmp;
    const std::string root = tmp.path().string();
    const std::string vst = root + "/MPC User/VST2 Plugins";
    const std::string plugin = vst + "/ZOLT - VST - ZOLT Borva";
    for (const char* d : {"/Plugin Skins/Buttons", "/Presets/P"}) std::filesystem::create_directories(plugin + d);
    zbtest::writeText(tmp.path() / "MPC User/VST2 Plugins/ZOLT - VST - ZOLT Borva/plugin.json", "{}");
    std::filesystem::create_directories(vst + "/Other/Sub A");
    std::filesystem::create_directories(vst + "/Other/Sub B");
    std::filesystem::create_directories(vst + "/Another/Plugin Skins");
    zbtest::writeText(tmp.path() / "MPC User/VST2 Plugins/Another/plugin.json", "{}");
    std::filesystem::create_directories(root + "/Empty");
    struct Case {
        std::string chosen, meant;
    };
    for (const auto& c : std::vector<Case>{
             // Typed, completed with its only subfolder, or deeper.
             {plugin + "/Plugin Skins", plugin},
             {plugin + "/Plugin Skins/", plugin},
             {plugin + "/Plugin Skins/Buttons", plugin},
             {plugin + "/Presets/P", plugin},
             // Typed, completed with the common start of its subfolders:
             // the folder GTK then makes, or one it could not make.
             {plugin + "/P", plugin},
             {vst + "/Other/Sub", vst + "/Other"},
             {vst + "/Other/Sub/", vst + "/Other"},
             {root + "/Gone/Sub", root},
             // Another plugin's folder, so its message names that plugin.
             {vst + "/Another/Plugin Skins", vst + "/Another"},
             // Picked or typed as it is: a plugin folder, or a folder that is
             // no plugin folder.
             {plugin, plugin},
             {plugin + "/", plugin + "/"},
             {vst + "/Other/Sub A", vst + "/Other/Sub A"},
             {vst + "/Other", vst + "/Other"},
             {root + "/Empty", root + "/Empty"},
             {vst + "/Other/../Other/Sub A/./", vst + "/Other/../Other/Sub A/./"},
             // Cancelled.
             {"", ""},
         })
        EXPECT_EQ(zb::meantFolder(c.chosen), c.meant) << c.chosen;
}

// The empty folder GTK made for a completion inside the plugin folder goes;
// a folder that was there before, holds something, or lies elsewhere stays.
TEST(MeantFolder, OnlyTheFolderMadeForACompletionIsRemoved) {
    namespace fs = std::filesystem;
    zbtest::TempDir tmp;
    const fs::path plugin = tmp.path() / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";
    fs::create_directories(plugin / "Plugin Skins");
    zbtest::writeText(plugin / "plugin.json", "{}");
    fs::create_directories(tmp.path() / "Other");
    const auto shown = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    struct Case {
        std::string what, chosen, meant;
        bool made, full, old, gone;
    };
    const std::string p = plugin.string();
    for (const auto& c : std::vector<Case>{
             {"made for the completion", p + "/P", p, true, false, false, true},
             {"made, given with a closing separator", p + "/Pl/", p, true, false, false, true},
             {"made deeper down", p + "/Plugin Skins/B", p, true, false, false, true},
             {"there before", p + "/Old", p, true, false, true, false},
             {"holds a file", p + "/Full", p, true, true, false, false},
             {"the plugin's own folder", p + "/Plugin Skins", p, false, false, true, false},
             {"the folder meant itself", p, p, false, false, false, false},
             {"outside the folder meant", (tmp.path() / "Other" / "New").string(), p, true, false, false, false},
             {"above no plugin folder", (tmp.path() / "Other" / "New2").string(), (tmp.path() / "Other").string(), true,
              false, false, false},
         }) {
        if (c.made) fs::create_directories(c.chosen);
        if (c.full) zbtest::writeText(fs::path(c.chosen) / "notes.txt", "mine");
        if (c.old) fs::last_write_time(c.chosen, shown - std::chrono::hours(1));
        zb::removeMadeFolder(c.chosen, c.meant, shown);
        EXPECT_EQ(!fs::exists(c.chosen), c.gone) << c.what;
    }
    EXPECT_TRUE(fs::exists(plugin / "plugin.json"));
}

}  // namespace
