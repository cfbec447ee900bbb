// connection status
