# Sourced by scripts/run.sh, scripts/test.sh and scripts/screenshot.sh: the one release build they
# share, in one folder with one set of options, so that none of them forces the others to build
# everything again.
release_dir=build/release
release_options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_WERROR=ON)
