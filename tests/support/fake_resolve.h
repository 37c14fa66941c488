/*
 * Holds a Python module as text, so that a bridge which imports it finds an editing session
 * described entirely by a JSON scenario. A caller goes from scriptapp through Resolve, Manager and
 * Project to a Timeline or a Pool. The scenario, the log path and the single TIMELINE are module
 * globals made at import, so both environment variables must be set before that, and track or
 * position changes last as long as the interpreter. The Resolve, Manager, Project and Pool objects
 * are made anew on each call and keep nothing. Keys left out mostly fall back to a working
 * project, so a scenario names just what differs.
 */
#pragma once
// A stand-in for DaVinci Resolve's scripting module, for the tests of the
// bridge and of the pages that use it. Saved as
// "<folder>/Modules/DaVinciResolveScript.py" with "RESOLVE_SCRIPT_API" naming
// the folder, it behaves as the JSON file named by "FAKE_RESOLVE_SCENARIO"
// says and writes every call, one a line, into "FAKE_RESOLVE_LOG".

namespace nb::test {

// AutoAlignClips exists only when the scenario has "align", so a caller can also meet a Timeline
// without that method; it shifts the start of the first and last items and leaves their ends. An
// appended item ends at recordFrame + endFrame + 1, whatever startFrame is: 86400 and 47 give
// 86448. It is returned but not added to the track's list. With "mute" false, SetTrackEnable still
// returns True while the flag stays as it was, which shows only through GetIsTrackEnabled; that
// flag is shared by all tracks. Video tracks count from 1, and JSON's string keys for audio tracks
// become integers.
inline constexpr const char* kFakeResolveModule = R"PY(
import json, os, sys

S = json.load(open(os.environ["FAKE_RESOLVE_SCENARIO"]))
LOG = os.environ["FAKE_RESOLVE_LOG"]


def log(*parts):
    with open(LOG, "a", encoding="utf-8") as f:
        f.write("|".join(str(p) for p in parts) + "\n")


log("argv", *sys.argv[1:])
log("env", os.environ.get("RESOLVE_SCRIPT_API"), os.environ.get("RESOLVE_SCRIPT_LIB"),
    os.environ.get("PYTHONIOENCODING"))
if "print_before" in S:
    print(S["print_before"])
counter = [0]


class Item:
    def __init__(self, name, start, end, kind, index, linked=()):
        counter[0] += 1
        self.uid = "item%d" % counter[0]
        self.name, self.start, self.end, self.kind, self.index = name, start, end, kind, index
        self.linked = list(linked)

    def GetName(self): return self.name
    def GetStart(self): return self.start
    def GetEnd(self): return self.end
    def GetUniqueId(self): return self.uid
    def GetLinkedItems(self): return self.linked
    def GetTrackTypeAndIndex(self): return [self.kind, self.index]

    def SetPosition(self, where, flag):
        log("SetPosition", self.name, where["trackIndex"], where["startFrame"], flag)
        self.start, self.index = where["startFrame"], where["trackIndex"]
        return True


class Clip:
    def __init__(self, props): self.props = props
    def GetClipProperty(self, key): return self.props.get(key)


class Folder:
    def __init__(self, desc):
        self.clips = [Clip(c) for c in desc.get("clips", [])]
        self.subs = [Folder(s) for s in desc.get("subfolders", [])]
    def GetClipList(self): return self.clips
    def GetSubFolderList(self): return self.subs


class Pool:
    def GetRootFolder(self): return Folder(S.get("pool", {}))

    def ImportMedia(self, paths):
        log("ImportMedia", *paths)
        return [Clip(S["import"])] if S.get("import") else []

    def AppendToTimeline(self, infos):
        i = infos[0]
        log("AppendToTimeline", i["mediaPoolItem"].GetClipProperty("File Path"), i["startFrame"], i["endFrame"],
            i["mediaType"], i["trackIndex"], i["recordFrame"])
        if not S.get("append", True):
            return []
        item = Item("new", i["recordFrame"], i["recordFrame"] + i["endFrame"] + 1, "audio", i["trackIndex"])
        return [item]


class Timeline:
    def __init__(self):
        self.audio_count = S.get("audioTracks", 2)
        self.audio = {int(k): [Item("a", s, e, "audio", int(k)) for s, e in v]
                      for k, v in S.get("audioItems", {}).items()}
        self.video = []
        for index, items in enumerate(S.get("video", []), 1):
            row = []
            for v in items:
                linked = [Item(l["name"], l["start"], l["end"], "audio", l["track"]) for l in v.get("linked", [])]
                row.append(Item(v["name"], v["start"], v["end"], "video", index, linked))
            self.video.append(row)
        self.enabled = True

    def GetName(self): return "Edit 1"
    def GetSetting(self, key): return S.get("frameRate", "24") if key == "timelineFrameRate" else ""
    def GetStartFrame(self): return S.get("startFrame", 86400)
    def GetStartTimecode(self): return S.get("startTimecode", "01:00:00:00")
    def GetCurrentTimecode(self): return S.get("currentTimecode", "01:00:10:00")
    def GetTrackCount(self, kind): return self.audio_count if kind == "audio" else len(self.video)

    def GetItemListInTrack(self, kind, index):
        if kind == "audio":
            return self.audio.get(index, [])
        return self.video[index - 1] if 0 < index <= len(self.video) else []

    def AddTrack(self, kind, sub):
        log("AddTrack", kind, sub)
        if not S.get("addTrack", True):
            return False
        self.audio_count += 1
        return True

    def SetTrackEnable(self, kind, index, on):
        log("SetTrackEnable", kind, index, on)
        if S.get("mute", True):
            self.enabled = on
        return True

    def GetIsTrackEnabled(self, kind, index): return self.enabled


def auto_align(self, items, options):
    log("AutoAlignClips", ",".join(i.GetName() for i in items), options["SyncUsing"], options["UseTrack"])
    if not S["align"]["ok"]:
        return False
    items[0].start += S["align"]["reference"]
    items[-1].start += S["align"]["new"]
    return True


if "align" in S:
    Timeline.AutoAlignClips = auto_align
TIMELINE = Timeline()


class Project:
    def GetCurrentTimeline(self): return TIMELINE if S.get("timeline", True) else None
    def GetMediaPool(self): return Pool()


class Manager:
    def GetCurrentProject(self): return Project() if S.get("project", True) else None


class Resolve:
    AUTO_ALIGN_CLIPS_USING_WAVEFORM = "waveform"
    AUTO_ALIGN_CLIPS_WAVEFORM_TRACK_AUTOMATIC = "automatic"
    def GetProjectManager(self): return Manager()


def scriptapp(name):
    log("scriptapp", name)
    if "raise" in S:
        raise RuntimeError(S["raise"])
    return Resolve() if S.get("resolve", True) else None
)PY";

}  // namespace nb::test
