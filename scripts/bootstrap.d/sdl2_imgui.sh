# SDL2 and Dear ImGui for the setup window, static for MinGW, from Debian's source packages.
# Sourced by scripts/bootstrap.sh ($cache, $win, $stamp_dir, $here, debian_source).
# shellcheck shell=bash

sdl2_version=2.26.5
imgui_version=1.86

# Several trees may bootstrap at once: one builds, the others wait for its stamps.
exec 9>"$cache/sdl2_imgui.lock"
flock 9

if [ ! -f "$stamp_dir/sdl2-$sdl2_version" ]; then
  say "building SDL2 $sdl2_version for Windows"
  sdl2_src=$(debian_source libsdl2)
  case "$sdl2_src" in *"$sdl2_version"*) ;; *) echo "bootstrap: expected SDL2 $sdl2_version, got $sdl2_src" >&2; exit 1 ;; esac
  rm -rf "$cache/build-sdl2"
  # Audio is never used by the setup window; leaving it out saves build time.
  quietly cmake -S "$sdl2_src" -B "$cache/build-sdl2" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$win" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_AUDIO=OFF >&2
  quietly cmake --build "$cache/build-sdl2" -j 2 >&2
  quietly cmake --install "$cache/build-sdl2" >&2
  touch "$stamp_dir/sdl2-$sdl2_version"
fi

# Dear ImGui has no build system of its own: compile the core and the three back ends the
# window uses (SDL2 platform, OpenGL 3 renderer, and OpenGL 2 for the 2.1 fallback context).
if [ ! -f "$stamp_dir/imgui-$imgui_version" ]; then
  say "building Dear ImGui $imgui_version for Windows"
  imgui_src=$(debian_source imgui)
  case "$imgui_src" in *"$imgui_version"*) ;; *) echo "bootstrap: expected Dear ImGui $imgui_version, got $imgui_src" >&2; exit 1 ;; esac
  imgui_build=$cache/build-imgui
  rm -rf "$imgui_build"
  mkdir -p "$imgui_build"
  imgui_objs=()
  for f in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp \
           backends/imgui_impl_sdl.cpp backends/imgui_impl_opengl3.cpp backends/imgui_impl_opengl2.cpp; do
    o=$imgui_build/$(basename "$f" .cpp).o
    quietly x86_64-w64-mingw32-g++-posix -O2 -std=c++17 -DIMGUI_DISABLE_OBSOLETE_FUNCTIONS \
      -I"$imgui_src" -I"$imgui_src/backends" -I"$win/include/SDL2" -I"$win/include" \
      -c "$imgui_src/$f" -o "$o" >&2
    imgui_objs+=("$o")
  done
  mkdir -p "$win/lib" "$win/include/imgui/backends" "$win/lib/cmake/imgui"
  rm -f "$win/lib/libimgui.a"
  x86_64-w64-mingw32-ar rcs "$win/lib/libimgui.a" "${imgui_objs[@]}"
  cp "$imgui_src"/imgui.h "$imgui_src"/imconfig.h "$imgui_src"/imgui_internal.h \
     "$imgui_src"/imstb_*.h "$win/include/imgui/"
  cp "$imgui_src"/backends/imgui_impl_sdl.h "$imgui_src"/backends/imgui_impl_opengl3.h \
     "$imgui_src"/backends/imgui_impl_opengl2.h "$win/include/imgui/backends/"
  cat > "$win/lib/cmake/imgui/imgui-config.cmake" <<'EOF'
# Dear ImGui (static, MinGW) with its SDL2 and OpenGL 2/3 back ends; made by the bootstrap.
include(CMakeFindDependencyMacro)
find_dependency(SDL2 CONFIG)
get_filename_component(_imgui_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET imgui::imgui)
  add_library(imgui::imgui STATIC IMPORTED)
  set_target_properties(imgui::imgui PROPERTIES
    IMPORTED_LOCATION "${_imgui_prefix}/lib/libimgui.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_imgui_prefix}/include/imgui;${_imgui_prefix}/include/imgui/backends"
    INTERFACE_COMPILE_DEFINITIONS "IMGUI_DISABLE_OBSOLETE_FUNCTIONS"
    INTERFACE_LINK_LIBRARIES "SDL2::SDL2-static;opengl32;imm32")
endif()
EOF
  touch "$stamp_dir/imgui-$imgui_version"
fi
flock -u 9
exec 9>&-
