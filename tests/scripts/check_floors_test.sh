#!/usr/bin/env bash
# scripts/check-floors.sh on small trees: a clean tree passes; each planted upward include fails
# and is named; the checkout itself passes.
# Usage: check_floors_test.sh <check-floors.sh> <checkout>
set -uo pipefail

check=$1
checkout=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Every floor, each including the one below it (and kit), in both include spellings.
make_clean_tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"/{kit/platform,kit/format,kit-ui/design,core/model,core/http,core/media,core/coordinator,core/bridge,app/viewmodel,app/handover,app/main,app/views/sheets,app/views/settings,app/views/downloads,app/views/workspace,app/views/parts,app/views/shell,cli}
    cd "$work/tree" || exit 1
    echo '#include <vector>' >kit/platform/A.h
    echo '#include "kit/platform/A.h"' >kit/format/B.h
    printf '#include "kit/format/B.h"\n#include "kit-ui/design/C.h"\n' >kit-ui/design/C.cpp
    printf '#include "kit/format/B.h"\n#include "core/model/Rec.h"\n' >core/model/Rec.cpp
    echo '#include <kit/platform/A.h>' >core/model/Rec.h
    printf '#include "core/model/Rec.h"\n#include "../model/Rec.h"\n' >core/http/Get.h
    echo '#include "core/http/Get.h"' >core/media/Tool.h
    echo '#include "core/media/Tool.h"' >core/coordinator/Run.h
    printf '#include "core/coordinator/Run.h"\n#include "core/model/Rec.h"\n' >core/bridge/Route.cpp
    printf '#include "core/bridge/Route.h"\n#include "kit/platform/A.h"\n#include "kit-ui/design/C.h"\n' >app/viewmodel/VM.cpp
    printf '#include "cli/Client.h"\n#include <curl/curl.h>\n' >cli/main.cpp
    printf '#include "app/views/parts/Bar.h"\n#include "kit-ui/design/C.h"\n' >app/views/parts/Parts.cpp
    printf '#include "app/views/parts/Parts.h"\n#include "app/views/downloads/Loader.h"\n' >app/views/sheets/Sheet.cpp
    echo '#include "app/views/parts/Parts.h"' >app/views/settings/Card.cpp
    printf '#include "app/views/parts/Parts.h"\n#include "../parts/Bar.h"\n' >app/views/downloads/Card.cpp
    printf '#include "app/views/sheets/Sheet.h"\n#include "app/views/settings/Card.h"\n#include "app/views/downloads/Card.h"\n#include "app/views/parts/Parts.h"\n' >app/views/workspace/Frame.cpp
    printf '#include "app/views/workspace/Frame.h"\n#include "app/views/downloads/Card.h"\n#include "app/viewmodel/VM.h"\n' >app/views/shell/App.cpp
    printf '#include "app/handover/Wire.h"\n#include "kit/platform/A.h"\n' >app/handover/HandOver.cpp
    printf '#include "app/views/workspace/Frame.h"\n#include "app/handover/HandOver.h"\n' >app/main/Program.cpp
    cd - >/dev/null || exit 1
}

make_clean_tree
if ! out=$("$check" "$work/tree" 2>&1); then
    fail "clean tree reported: $out"
fi

# file | line planted at its top | what the report must name
plants=(
    "core/model/Rec.h|#include \"core/http/Get.h\"|core/model/Rec.h:1: includes core/http/Get.h"
    "core/http/Get.h|#include \"core/coordinator/Run.h\"|core/http/Get.h:1: includes core/coordinator/Run.h"
    "core/media/Tool.h|#include <core/bridge/Route.h>|core/media/Tool.h:1: includes core/bridge/Route.h"
    "core/coordinator/Run.h|  #  include \"core/bridge/Route.h\"|core/coordinator/Run.h:1: includes core/bridge/Route.h"
    "core/http/Get.h|#include \"../media/Tool.h\"|core/http/Get.h:1: includes core/media/Tool.h"
    "core/bridge/Route.cpp|#include \"app/viewmodel/VM.h\"|core/bridge/Route.cpp:1: includes app/viewmodel/VM.h"
    "core/model/Rec.cpp|#include \"cli/Client.h\"|core/model/Rec.cpp:1: includes cli/Client.h"
    "kit/platform/A.h|#include \"core/model/Rec.h\"|kit/platform/A.h:1: includes core/model/Rec.h"
    "kit/format/B.h|#include \"app/viewmodel/VM.h\"|kit/format/B.h:1: includes app/viewmodel/VM.h"
    "app/viewmodel/VM.cpp|#include \"cli/Client.h\"|app/viewmodel/VM.cpp:1: includes cli/Client.h"
    "kit/format/B.h|#include \"kit-ui/design/C.h\"|kit/format/B.h:1: includes kit-ui/design/C.h"
    "kit-ui/design/C.cpp|#include \"core/model/Rec.h\"|kit-ui/design/C.cpp:1: includes core/model/Rec.h"
    "kit-ui/design/C.cpp|#include \"app/viewmodel/VM.h\"|kit-ui/design/C.cpp:1: includes app/viewmodel/VM.h"
    "core/http/Get.h|#include \"kit-ui/design/C.h\"|core/http/Get.h:1: includes kit-ui/design/C.h"
    "cli/main.cpp|#include \"kit/platform/A.h\"|cli/main.cpp:1: includes kit/platform/A.h"
    "cli/main.cpp|#include \"core/model/Rec.h\"|cli/main.cpp:1: includes core/model/Rec.h"
    "app/views/sheets/Sheet.cpp|#include \"app/views/settings/Card.h\"|app/views/sheets/Sheet.cpp:1: includes app/views/settings/Card.h"
    "app/views/settings/Card.cpp|#include \"app/views/sheets/Sheet.h\"|app/views/settings/Card.cpp:1: includes app/views/sheets/Sheet.h"
    "app/views/downloads/Card.cpp|#include \"app/views/sheets/Sheet.h\"|app/views/downloads/Card.cpp:1: includes app/views/sheets/Sheet.h"
    "core/extras/X.h|#include \"core/model/Rec.h\"|core/extras/X.h:1: includes core/model/Rec.h"
    "app/views/parts/Parts.cpp|#include \"app/views/workspace/Frame.h\"|app/views/parts/Parts.cpp:1: includes app/views/workspace/Frame.h"
    "app/views/parts/Parts.cpp|#include \"app/views/downloads/Card.h\"|app/views/parts/Parts.cpp:1: includes app/views/downloads/Card.h"
    "app/views/parts/Parts.h|#include \"../settings/Card.h\"|app/views/parts/Parts.h:1: includes app/views/settings/Card.h"
    "app/views/downloads/Card.cpp|#include \"app/views/workspace/Frame.h\"|app/views/downloads/Card.cpp:1: includes app/views/workspace/Frame.h"
    "app/views/sheets/Sheet.cpp|#include <app/views/workspace/Frame.h>|app/views/sheets/Sheet.cpp:1: includes app/views/workspace/Frame.h"
    "app/views/settings/Card.cpp|#include \"app/views/workspace/Frame.h\"|app/views/settings/Card.cpp:1: includes app/views/workspace/Frame.h"
    "app/views/workspace/Frame.cpp|#include \"app/views/shell/App.h\"|app/views/workspace/Frame.cpp:1: includes app/views/shell/App.h"
    "app/views/parts/Parts.cpp|#include \"app/views/shell/App.h\"|app/views/parts/Parts.cpp:1: includes app/views/shell/App.h"
    "app/views/widgets/W.h|#include \"app/views/parts/Parts.h\"|app/views/widgets/W.h:1: includes app/views/parts/Parts.h"
    "app/views/parts/Parts.cpp|#include \"app/views/widgets/W.h\"|app/views/parts/Parts.cpp:1: includes app/views/widgets/W.h"
    "app/handover/HandOver.cpp|#include \"app/main/Program.h\"|app/handover/HandOver.cpp:1: includes app/main/Program.h"
    "app/handover/HandOver.h|#include \"../main/Channel.h\"|app/handover/HandOver.h:1: includes app/main/Channel.h"
    "app/handover/HandOver.cpp|#include <app/views/shell/App.h>|app/handover/HandOver.cpp:1: includes app/views/shell/App.h"
)
for plant in "${plants[@]}"; do
    IFS='|' read -r file line expected <<<"$plant"
    make_clean_tree
    mkdir -p "$(dirname "$work/tree/$file")"
    { echo "$line"; cat "$work/tree/$file" 2>/dev/null || true; } >"$work/planted"
    mv "$work/planted" "$work/tree/$file"
    out=$("$check" "$work/tree" 2>&1)
    rc=$?
    if [[ $rc -eq 0 ]]; then
        fail "$file with '$line' passed"
    elif ! grep -qF "$expected" <<<"$out"; then
        fail "$file with '$line': report does not name '$expected': $out"
    elif [[ $(grep -c ': includes ' <<<"$out") -ne 1 ]]; then
        fail "$file with '$line': reported more than the planted line: $out"
    fi
done

if ! out=$("$check" "$checkout" 2>&1); then
    fail "the checkout has upward includes: $out"
fi

if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "check-floors: all cases pass"
