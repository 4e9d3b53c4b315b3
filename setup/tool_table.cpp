/*
 * Fixed data that tool_file_checked and tool_files_at_hand test the downloads folder against.
 */
#include "setup/tool_table.h"

// file_name is the name on disk and may differ from the URL's last part, as python.tar.gz does. A
// row's URL, digest and nonzero size must change together, or tool_file_checked refuses the new
// file.
const ToolDownload tool_downloads[kToolCount] = {
    {"python.tar.gz",
     "https://github.com/astral-sh/python-build-standalone/releases/download/20241016/"
     "cpython-3.13.0%2B20241016-x86_64-pc-windows-msvc-install_only_stripped.tar.gz",
     "c8134287496727922a5c47896b4f2b1623e3aab91cbb7c1ca64542db7593f3f1", 0},
    {"capstone-5.0.9-py3-none-win_amd64.whl",
     "https://files.pythonhosted.org/packages/50/e6/6f06fdb6a9ed32b2f7cd9c036b92d5324112c3ef7080f2c71efc367d40dd/"
     "capstone-5.0.9-py3-none-win_amd64.whl",
     "732cedbbb56d42e723f14d7af6387f1454194a820b4b96b56d1e53f865ef85d0", 1273459},
    {"ziglang-0.13.0-py3-none-win_amd64.whl",
     "https://files.pythonhosted.org/packages/e0/0c/66f4710aedf5544e15779ff9c6e770322986e15daf9299b1a4df0be19e09/"
     "ziglang-0.13.0-py3-none-win_amd64.whl",
     "b64b2aa936ebbfeecfbb2611df331a5474edebe1246b98c2f56d6ae4d58b71fc", 80418705},
};
