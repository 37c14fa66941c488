/*
 * Places an audio file on the open DaVinci Resolve timeline by running an embedded Python script
 * as a child process and turning its one-line answer into a Result. Requests that can be refused
 * without Python are refused first; then the script gets its settings as arguments and its module
 * path through the environment. Its two output streams are gathered apart, as the answer is looked
 * for on standard output and standard error only explains a missing one.
 */
#include "core/resolve.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "core/js.h"
#include "core/tools.h"
#include "platform/process.h"


namespace nb {

const char* const RESOLVE_BRIDGE_SCRIPT = R"PY(
import sys


def answer(kind, message):
    sys.stdout.write(kind + ":" + message + "\n")
    sys.stdout.flush()
    sys.exit(0)


path = sys.argv[1]
track = int(sys.argv[2])
dry_run = sys.argv[3] == "1"
align = sys.argv[4] == "1"
mute_a1 = sys.argv[5] == "1"

try:
    import DaVinciResolveScript as bmd
except Exception as error:
    answer("ERR", "DaVinci Resolve's scripting library isn't installed (" + str(error) + ")")

resolve = bmd.scriptapp("Resolve")
if not resolve:
    answer("ERR", "Can't reach DaVinci Resolve. Open it, and set Preferences \u2192 System \u2192 General"
                  " \u2192 External scripting using: Local")
project = resolve.GetProjectManager().GetCurrentProject()
if not project:
    answer("ERR", "No project is open in DaVinci Resolve")
timeline = project.GetCurrentTimeline()
if not timeline:
    answer("ERR", "Open a timeline in DaVinci Resolve first")


def to_frames(timecode, rate):
    drop = ";" in timecode
    h, m, s, f = [int(part) for part in timecode.replace(";", ":").split(":")]
    nominal = int(round(rate))
    frames = (h * 3600 + m * 60 + s) * nominal + f
    if drop:
        dropped = int(round(rate * 0.066666))
        minutes = 60 * h + m
        frames -= dropped * (minutes - minutes // 10)
    return frames


rate = float(timeline.GetSetting("timelineFrameRate"))
record = (timeline.GetStartFrame() + to_frames(timeline.GetCurrentTimecode(), rate)
          - to_frames(timeline.GetStartTimecode(), rate))
pool = project.GetMediaPool()


def find_clip(folder):
    for clip in folder.GetClipList() or []:
        if clip.GetClipProperty("File Path") == path:
            return clip
    for sub in folder.GetSubFolderList() or []:
        found = find_clip(sub)
        if found is not None:
            return found
    return None


def clip_length(clip):
    if clip is None:
        return 0
    frames = str(clip.GetClipProperty("Frames") or "").replace(",", "").strip()
    if frames and all(c in "0123456789" for c in frames) and int(frames) > 0:
        return int(frames)
    duration = clip.GetClipProperty("Duration")
    if isinstance(duration, str) and duration.count(":") + duration.count(";") == 3:
        try:
            clip_rate = float(clip.GetClipProperty("FPS"))
        except (TypeError, ValueError):
            clip_rate = rate
        return to_frames(duration, clip_rate)
    return 0


clip = find_clip(pool.GetRootFolder())
length = clip_length(clip)

if timeline.GetTrackCount("audio") >= track:
    end = record + max(length, 1)
    for item in timeline.GetItemListInTrack("audio", track) or []:
        if item.GetStart() < end and item.GetEnd() > record:
            answer("ERR", "Audio %d already has a clip at the playhead. Move the playhead to a gap and try again."
                   % track)

reference = None
if align:
    if not hasattr(timeline, "AutoAlignClips"):
        answer("ERR", "This version of DaVinci Resolve can't auto-align from scripts (needs Resolve 21)")
    for video_track in range(1, timeline.GetTrackCount("video") + 1):
        for item in timeline.GetItemListInTrack("video", video_track) or []:
            if item.GetStart() <= record and item.GetEnd() > record:
                reference = item
                break
        if reference is not None:
            break
    if reference is None:
        answer("ERR", "No video clip under the playhead to align to. Put the playhead over your video and try again.")

if dry_run:
    message = "Ready: %s \u00b7 A%d at %s" % (timeline.GetName(), track, timeline.GetCurrentTimecode())
    if align:
        message += " \u00b7 align to %s" % reference.GetName()
    answer("OK", message)

if clip is None:
    imported = pool.ImportMedia([path])
    if not imported:
        answer("ERR", "Resolve couldn't import this file")
    clip = imported[0]
    length = clip_length(clip)
if length <= 0:
    answer("ERR", "Resolve couldn't read the file's length")

for _ in range(track):
    if timeline.GetTrackCount("audio") >= track:
        break
    if not timeline.AddTrack("audio", "stereo"):
        answer("ERR", "Couldn't add audio track %d" % track)
if timeline.GetTrackCount("audio") < track:
    answer("ERR", "Couldn't add audio track %d" % track)

placed = pool.AppendToTimeline([{
    "mediaPoolItem": clip,
    "startFrame": 0,
    "endFrame": length - 1,
    "mediaType": 2,
    "trackIndex": track,
    "recordFrame": record,
}])
if not placed:
    answer("ERR", "Resolve didn't place the clip")
new_item = placed[0]

if not align:
    answer("OK", "Added to %s \u00b7 A%d at %s" % (timeline.GetName(), track, timeline.GetCurrentTimecode()))

new_id = new_item.GetUniqueId()
group = [item for item in [reference] + list(reference.GetLinkedItems() or []) if item.GetUniqueId() != new_id]
saved = [(item, item.GetStart(), item.GetTrackTypeAndIndex()[1]) for item in group]
reference_start = reference.GetStart()
new_start = new_item.GetStart()
aligned = timeline.AutoAlignClips(group + [new_item], {
    "SyncUsing": resolve.AUTO_ALIGN_CLIPS_USING_WAVEFORM,
    "UseTrack": resolve.AUTO_ALIGN_CLIPS_WAVEFORM_TRACK_AUTOMATIC,
})
if not aligned:
    answer("ERR", "Added to A%d, but Resolve couldn't auto-align it with %s (the waveforms may not match)"
           % (track, reference.GetName()))

# The user's video stays where it was; only the new clip moves.
delta = reference.GetStart() - reference_start
if delta != 0:
    for item, start, index in saved:
        item.SetPosition({"trackIndex": index, "startFrame": start}, False)
    new_item.SetPosition({"trackIndex": track, "startFrame": new_item.GetStart() - delta}, False)
shift = new_item.GetStart() - new_start

suffix = ""
if mute_a1 and track != 1 and timeline.GetTrackCount("audio") >= 1:
    if timeline.SetTrackEnable("audio", 1, False) and not timeline.GetIsTrackEnabled("audio", 1):
        suffix = " \u00b7 A1 muted"
    else:
        suffix = " \u00b7 couldn't mute A1"
answer("OK", "Added to A%d and aligned to %s (moved %s%s frames)%s"
       % (track, reference.GetName(), "+" if shift >= 0 else "", shift, suffix))
)PY";

namespace {

constexpr const char* kDefaultScriptingFolder = "/opt/resolve/Developer/Scripting";
constexpr const char* kDefaultScriptingLibrary = "/opt/resolve/libs/Fusion/fusionscript.so";
constexpr const char* kPythonDownloads = "https://www.python.org/downloads/";
// Resolve answers its scripting calls in seconds; a bridge still running
// after this waits on a Resolve that hangs, and the request is answered.
constexpr std::chrono::milliseconds kBridgeTimeout = std::chrono::minutes(5);

// A variable that is set but empty counts as unset, so the result is empty only if the fallback
// is.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}


// Lines ending at "\n" (with a "\r" before it dropped); a last line without
// a line break counts too.
std::vector<std::string> split_lines(const std::string& text) {
    // "OK:a\r\nb" gives "OK:a" and "b". Text ending in a line break gives no extra empty line, as
    // the loop stops once start reaches the size, and empty text gives no lines at all.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(start, end - start);
        if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

}  // namespace

std::string resolve_scripting_folder() { return env_or("RESOLVE_SCRIPT_API", kDefaultScriptingFolder); }

std::string resolve_scripting_library() { return env_or("RESOLVE_SCRIPT_LIB", kDefaultScriptingLibrary); }

Result<std::string> parse_resolve_answer(std::string_view stdout_bytes, std::string_view stderr_bytes) {
    auto lines = split_lines(utf8_lossy(stdout_bytes));
    // Searched from the end because the script writes its answer just before it exits, while
    // anything printed earlier, say by an imported module, may stand above it.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string& line = *it;
        // Three characters are the shortest answer: a bare "OK:" is a success with an empty
        // message.
        if (line.size() < 3) continue;
        // rfind with position 0 matches only at the start of the line, so an "OK:" further along
        // does not count.
        if (line.rfind("OK:", 0) == 0) return line.substr(3);
        if (line.rfind("ERR:", 0) == 0) return err(line.substr(4));
    }
    // A Python exception that the script does not catch ends here: it prints no answer, and the
    // last line of its traceback names the error.
    auto err_lines = split_lines(utf8_lossy(stderr_bytes));
    std::string last = err_lines.empty() ? std::string("no output") : err_lines.back();
    return err("Resolve didn't answer (" + last + ")");
}

Result<std::string> add_to_resolve(const std::string& path, std::uint32_t track, bool dry_run, bool align,
                                   bool mute_a1) {
    struct stat st;
    // Checked before the track and the installation, so a missing file is what the user hears
    // about first.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return err("The file no longer exists");

    // The track is unsigned, so after 0 becomes 1 only the upper bound is left to test: 24 passes,
    // 25 is refused.
    const std::uint32_t target = track == 0 ? 1 : track;
    if (target > kResolveMaxAudioTrack) {
        return err("Audio track " + std::to_string(target) + " is out of range. Choose a track from 1 to " +
                   std::to_string(kResolveMaxAudioTrack) + ".");
    }

    const std::string folder = resolve_scripting_folder();
    const std::string library = resolve_scripting_library();
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as missing and
    // gets the same message.
    if (!std::filesystem::exists(library, ec))
        return err("DaVinci Resolve isn't installed (its scripting library " + library + " is missing)");

    // The script imports DaVinciResolveScript from the Modules folder, hence PYTHONPATH. The
    // folder and library are passed on as resolved here, defaults included, so the child is given
    // the same library that was just checked. Python's output is set to UTF-8 because the answers
    // hold characters such as the middle dot, which a plain ASCII locale could not encode, and
    // because the parser reads UTF-8.
    const std::map<std::string, std::string> overrides = {
        {"RESOLVE_SCRIPT_API", folder},
        {"RESOLVE_SCRIPT_LIB", library},
        {"PYTHONPATH", (std::filesystem::path(folder) / "Modules").string()},
        {"PYTHONIOENCODING", "utf-8"},
    };
    // With "-c", Python's sys.argv[0] is "-c" itself, so the path is argv[1], the track argv[2],
    // and dry run, align and mute follow as argv[3] to argv[5]. The order must match the script,
    // which takes only "1" as true. No shell quoting is applied to the path, as each argument is
    // its own list entry.
    const std::vector<std::string> args = {"-c",
                                           RESOLVE_BRIDGE_SCRIPT,
                                           path,
                                           std::to_string(target),
                                           dry_run ? "1" : "0",
                                           align ? "1" : "0",
                                           mute_a1 ? "1" : "0"};

    std::string last_error;
    // "python" is tried only when "python3" cannot be started.
    for (const char* candidate : {"python3", "python"}) {
        platform::ProcessSpec desc;
        desc.program = candidate;
        desc.args = args;
        desc.env = overrides;
        std::string out, errs;
        auto run = platform::run_child(
            desc, [&](std::string_view b) { out.append(b); }, [&](std::string_view b) { errs.append(b); },
            kBridgeTimeout);
        // Only a failed start moves on to the next name. Once a Python has run, the clip may
        // already be on the timeline, and a second run could place it again or find its own clip
        // in the way.
        if (run.status == platform::ChildRun::Status::StartFailed) {
            last_error = run.error;
            continue;
        }
        // A child that did not exit by itself, such as one stopped at the time limit, is reported
        // by the run's error; output gathered up to then is not read.
        if (run.status != platform::ChildRun::Status::Exited) return err("Resolve didn't answer (" + run.error + ")");
        // The exit code is not consulted, as the script exits with 0 for "ERR:" answers too; only
        // the answer line tells success from failure.
        return parse_resolve_answer(out, errs);
    }
    // Reached only when neither name could be started; the error shown is that of the last one
    // tried.
    return err("Couldn't run Python to talk to Resolve. Install Python 3 from " + std::string(kPythonDownloads) +
               " (" + last_error + ")");
}

}  // namespace nb
