#!/usr/bin/env python3
"""The layer check fails on a planted upward include and on a sideways one, over a copy of src/."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(sys.argv[1])
script = root / "scripts" / "check-layers"

with tempfile.TemporaryDirectory() as temp:
    copy = pathlib.Path(temp)
    shutil.copytree(root / "src", copy / "src")
    clean = subprocess.run([sys.executable, str(script), str(copy)], capture_output=True, text=True)
    if clean.returncode != 0:
        sys.exit("the untouched copy fails:\n" + clean.stdout)
    for victim, include in [("db/write_queue.h", "state/navigation_service.h"),
                            ("api/grpc_client.cpp", "cloud/cloud_auth.h"),
                            ("media/pcm_merge.cpp", "api/grpc_client.h"),
                            ("media/audio_paths.cpp", "recording/buffer_path.h"),
                            ("recording/buffer_path.cpp", "ui/theme/theme.h")]:
        path = copy / "src" / victim
        original = path.read_text()
        path.write_text(f'#include "{include}"\n' + original)
        planted = subprocess.run([sys.executable, str(script), str(copy)], capture_output=True,
                                 text=True)
        path.write_text(original)
        if planted.returncode == 0 or include not in planted.stdout:
            sys.exit(f"the check let {victim} include {include}:\n{planted.stdout}")
print("check-layers catches upward and sideways includes")
