window.quarnelViewer={};
