set(CORVANE_EDGE_BINARY_NAME corvane-edge-windows-${CORVANE_ARCH}.exe)
set(CORVANE_CLI_BINARY_PATHS "C:\\Program Files\\Corvane\\bin\\corvane-edge.exe"
                             "C:\\Program Files (x86)\\Corvane\\bin\\corvane-edge.exe")
set(CORVANE_CLI_CONFIG_PATHS "C:\\Program Files\\Corvane\\conf\\corvane-edge.yaml"
                             "C:\\Program Files (x86)\\Corvane\\conf\\corvane-edge.yaml")
set(CORVANE_CLI_AUTOSTART_ROOT_ENV SystemRoot)
set(CORVANE_CLI_AUTOSTART_PATH "System32\\Tasks\\CorvaneEdge")
set(CORVANE_CLI_AUTOSTART_DETAIL "Scheduled Task: CorvaneEdge ({})")
