#!/usr/bin/env bash
# Lists include lines that reach up a floor and exits 1 when there is any.
#   kit    includes no kit-ui, core, app or cli
#   kit-ui includes kit and itself only
#   core   model <- http <- media <- coordinator <- bridge: a room includes its own floor and those
#          below, and no kit-ui, app or cli
#   app    includes no cli, and neither kit-ui/credits nor kit-ui/ai (Fetchwell embeds none of the
#          credits and AI screens; they are kit components for the suite's other applications)
#   cli    includes none of kit, core or app, but the loopback owner check it compiles itself
#          (kit/net/LoopbackPeerOwner.h), which includes nothing else of ours
#   app/views: shell <- workspace <- downloads, sheets, settings <- parts: a room includes its own
#          and those below, never one above; on the middle floor sheets and settings never include
#          each other and downloads never includes sheets; parts includes no other view room
#   app/handover (a later start's side of the one-instance channel) includes no app/main and no
#          app/views: main's channel stands on it
# Usage: scripts/check-floors.sh [tree]   (default: this checkout)
set -euo pipefail

root=${1:-"$(dirname "$0")/.."}
cd "$root"

core_floors="model http media coordinator bridge"

find kit kit-ui core app cli -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \
    -o -name '*.in' -o -name '*.inc' \) -print0 2>/dev/null | sort -z |
    { xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' || true; } |
    awk -v floors="$core_floors" '
    BEGIN {
        n = split(floors, names, " ")
        for (i = 1; i <= n; i++) level[names[i]] = i
        # The view rooms from the bottom up; rooms on one floor share a level.
        viewRooms = "parts <- downloads, sheets, settings <- workspace <- shell"
        viewLevel["parts"] = 1
        viewLevel["downloads"] = 2
        viewLevel["sheets"] = 2
        viewLevel["settings"] = 2
        viewLevel["workspace"] = 3
        viewLevel["shell"] = 4
        found = 0
    }
    # kit, app, cli or core/<room> for a path from the tree top; "" for anything else.
    function place(path,    parts, k) {
        k = split(path, parts, "/")
        if (parts[1] == "kit" || parts[1] == "kit-ui" || parts[1] == "app" || parts[1] == "cli") return k > 1 ? parts[1] : ""
        if (parts[1] == "core" && k > 2) return "core/" parts[2]
        return ""
    }
    # "dir/../x/./y" as "x/y".
    function normalised(path,    parts, k, i, out, m) {
        k = split(path, parts, "/")
        m = 0
        for (i = 1; i <= k; i++) {
            if (parts[i] == "" || parts[i] == ".") continue
            if (parts[i] == "..") { if (m > 0) m--; continue }
            out[++m] = parts[i]
        }
        path = ""
        for (i = 1; i <= m; i++) path = path (i > 1 ? "/" : "") out[i]
        return path
    }
    # Why a file in `from` may not include one in `to`; "" when it may.
    function refusal(from, to,    a, b) {
        if (from == "kit") return to == "kit" ? "" : "kit includes no kit-ui, core, app or cli"
        if (from == "kit-ui") return (to == "kit" || to == "kit-ui") ? "" : "kit-ui includes kit and itself only"
        if (from == "cli") return to == "cli" ? "" : "cli includes none of kit, core or app"
        if (from == "app") return to == "cli" ? "app includes no cli" : ""
        # from is core/<room>
        if (to == "kit") return ""
        if (to == "kit-ui" || to == "app" || to == "cli") return "core includes no kit-ui, app or cli"
        a = level[substr(from, 6)]
        b = level[substr(to, 6)]
        if (!a) return from " is no floor of core (" floors ")"
        if (!b) return to " is no floor of core (" floors ")"
        if (b > a) return to " is above " from
        return ""
    }
    # The room of app/views a path lies in ("" for none); a file directly in app/views is in "".
    function viewsRoom(path,    parts, k) {
        k = split(path, parts, "/")
        return (k > 3 && parts[1] == "app" && parts[2] == "views") ? parts[3] : ""
    }
    # The room of app/ a path lies in: "views", "main", "handover", ...; "" for a file directly in app.
    function appRoom(path,    parts, k) {
        k = split(path, parts, "/")
        return (k > 2 && parts[1] == "app") ? parts[2] : ""
    }
    # Why a file of app/handover may not include `target`; "" when it may.
    function handoverRefusal(file, target,    to) {
        if (appRoom(file) != "handover") return ""
        to = appRoom(target)
        if (to == "main" || to == "views") return "app/handover includes no app/" to
        return ""
    }
    # Why a file of app/views may not include `target`; "" when it may.
    function viewsRefusal(file, target,    a, b) {
        a = viewsRoom(file)
        b = viewsRoom(target)
        if (a == "" || b == "" || a == b) return ""
        if (!viewLevel[a]) return "app/views/" a " is no room of app/views (" viewRooms ")"
        if (!viewLevel[b]) return "app/views/" b " is no room of app/views (" viewRooms ")"
        if (viewLevel[b] > viewLevel[a]) return "app/views/" b " is above app/views/" a
        if (a == "sheets" && b == "settings") return "sheets and settings never include each other"
        if (a == "settings" && b == "sheets") return "sheets and settings never include each other"
        if (a == "downloads" && b == "sheets") return "downloads never includes sheets"
        return ""
    }
    {
        # file:line:text (paths in the tree hold no ":")
        file = $0; sub(/:.*/, "", file)
        rest = substr($0, length(file) + 2)
        number = rest; sub(/:.*/, "", number)
        text = substr(rest, length(number) + 2)
        from = place(file)
        if (from == "") next
        if (!match(text, /["<][^">]+[">]/)) next
        target = substr(text, RSTART + 1, RLENGTH - 2)
        # A relative path ("../http/X.h") is read from the including file'"'"'s folder.
        if (target ~ /^\.\.?\//) {
            dir = file; sub(/\/[^\/]*$/, "", dir)
            target = normalised(dir "/" target)
        }
        to = place(target)
        if (to == "") next
        why = refusal(from, to)
        if (from == "cli" && target == "kit/net/LoopbackPeerOwner.h") why = ""
        if (why == "" && file ~ /^kit\/net\/LoopbackPeerOwner\./ && target != "kit/net/LoopbackPeerOwner.h") why = "the loopback owner check is compiled into zanthdl too: it includes nothing else of ours"
        if (why == "" && from == "app" && target ~ /^kit-ui\/(credits|ai)\//) why = "Fetchwell embeds no credits or AI screen"
        if (why == "" && from == "app") why = viewsRefusal(file, target)
        if (why == "" && from == "app") why = handoverRefusal(file, target)
        if (why != "") {
            print file ":" number ": includes " target " (" why ")"
            found = 1
        }
    }
    END {
        if (found) {
            print "check-floors: upward includes found (order: kit <- kit-ui, and kit <- core: " floors "; both <- app; cli on its own; in app/views: " viewRooms "; app/handover <- app/main)" > "/dev/stderr"
            exit 1
        }
    }'
