# The fuzz targets, one per reader of what the network or a file hands the library. Each is
# fuzz/<name>.cpp with its seed corpus in fuzz/corpus/<name>/.
set(PALORA_FUZZ_TARGETS
    socketio_frames   # Engine.IO and Socket.IO packets as frames arrive
    rest_response     # a REST body through the response handler and processErrorInfo
    url_form          # the URL form encoder, checked by a decoder of its own
    percent_encoding  # the percent-encoder, checked the same way
    path_matcher      # processURLString and the dialogs router's patterns
    user_defaults     # the key-value storage file as read at start-up
    store_file        # the object store's SQLite file as opened at start-up
    sync_payload      # the "sync" event through the sync manager's handler, user logged in
    media_upload      # the media signature answer and the upload result
)
