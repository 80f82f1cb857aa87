// The notification ids of the workstation, one name each (see NSNotificationCenter.h for
// how posts are delivered).
//
// Every id the system posts or observes is here; code names ids through this file, never
// by number, and a new id gets its entry here first.
// Each entry says:
//   payload   the NSNotificationData fields the poster fills ("no data": a null payload);
//             `object` means the match object of the post unless it says "data object"
//   mode      queued (nextFrame false: one delivery per frame, in order) or next frame
//             (nextFrame true: all at the next tick)
//   from/to   who posts it and who observes it
//
// Names:
//   kNotify...  something happened (a file was stored, a slice arrived, the window changed);
//   kCmd...     a request to do something, mostly viewer commands: observed by the render
//               windows, viewers and browsers with the view as object and passed between
//               linked views through onCommand; the screens send several of them directly
//               (isViewerMulti::sendCommand) or post them from menus and tool panels;
//   kOverlay... ids that only identify a corner text of the image overlay; never posted.
//
// Ranges: 1001-1007 framework controls and capture, 2000-2036 services and screens,
// 9001-9113 the imaging core and the viewer screens. A post stores its id in 16 bits, so
// every id stays below 65536 (all are below 10000).
//
// Numbers reserved for events of the online service, which nothing posts or observes at
// present (do not give them another meaning): 1005, 1006, 2028, 2032.
//
// Two names for one value are allowed only as a documented alias ("alias of kName" in the
// entry's comment); the framework tests read this file and refuse any other shared value.
#pragma once

#include <cstdint>

namespace NSUI {

// ---------------------------------------------------------------------------------------
// 1001-1007: framework controls and capture

// intValue = the count to show (progress 0..100 for a folder scan); next frame.
// From isDcmScan (object = its progress object); to NSActivity (shows the count) and
// `tarnwick scan` (prints the progress).
constexpr uint16_t kNotifyActivityCount = 1001;
// text = a message for the activity indicator; queued. To NSActivity.
constexpr uint16_t kNotifyActivityText = 1002;
// No data; next frame; sender = the NSActivity whose cancel button (or Esc) was pressed.
// From NSActivity; to the share panel (cancels its compression, filtered by sender) and
// the gallery.
constexpr uint16_t kNotifyActivityCancel = 1003;
// text = path of a screen capture just written below zv/tmp/capture/; queued.
// From the capture writer (only after a successful write); to dicomDB (files it as a
// favourite, then posts kNotifyCaptureFavorite), the image viewer screen and the patient
// and study lists (favourites badge).
constexpr uint16_t kNotifyCaptureWritten = 1004;
// text = the capture's path, floatValue = its aspect (width / height), intValue = the new
// favourite's row id; queued. From dicomDB after kNotifyCaptureWritten; nobody observes it
// at present.
constexpr uint16_t kNotifyCaptureFavorite = 1007;

// ---------------------------------------------------------------------------------------
// 2000-2036: services and screens

// intValue = 0 loaded, -1 failed; object = the screen that loads; queued.
// From the image viewer screen and the favourite view (their loading workers); to the same.
constexpr uint16_t kNotifySeriesReady = 2000;
// text = summary JSON of a newly stored image (as kNotifyNewImageJson); pointer = an
// NSDBDataModel with its series row, which a receiver takes over by clearing `pointer`
// (otherwise it is freed with the payload); queued. Posted only when a new series row
// was made. From dicomDB (main thread); to the study list.
constexpr uint16_t kNotifyNewImageRow = 2001;
// text = summary JSON of a newly stored image ("dcmFolder", patient and study members);
// queued; sender = the database. From dicomDB for every stored image; to the patient list.
constexpr uint16_t kNotifyNewImageJson = 2002;
// text = echo answer JSON "ok", "appid", "port", "ip", "name"; queued.
// From dataService (toolkit thread); to dataService (node table) and the send screen.
constexpr uint16_t kNotifyEchoAnswer = 2003;
// text = series UID|remaining|completed|failed|warning; next frame.
// From dataService (toolkit thread); to the query screen and the send screen.
constexpr uint16_t kNotifyGetProgress = 2004;
// text = UID of the series whose retrieve starts; queued.
// From dataService (toolkit thread); to the query screen.
constexpr uint16_t kNotifyGetStarted = 2005;
// text = series name; next frame. From dataService (toolkit thread); to dataService
// ("... is ready").
constexpr uint16_t kNotifyGetDone = 2006;
// text = the ten escaped, comma-separated fields of a failed retrieve; next frame.
// From dataService (toolkit thread); to dataService (failed list) and the send screen.
constexpr uint16_t kNotifyGetFailed = 2007;
// text = a path to import, the same data object as the kNotifyImportPath posted just
// before; queued. From dataService (toolkit thread); nobody observes it.
constexpr uint16_t kNotifyImportStarted = 2008;
// text = tag dump of one found study or series; queued. From dataService (toolkit
// thread); to dataService, which posts kNotifyStudyResult or kNotifySeriesResult.
constexpr uint16_t kNotifyFindItem = 2009;
// text = the reason; queued. From dataService (toolkit thread); to dataService.
constexpr uint16_t kNotifyFindFailed = 2010;
// pointer = a new dcmStudyRecord the receiver takes over by clearing `pointer` (an
// OwningNotificationData: unclaimed, it is freed with the payload); queued.
// From dataService (main thread); to the query screen.
constexpr uint16_t kNotifyStudyResult = 2011;
// pointer = a new dcmSeriesRecord the receiver takes over by clearing `pointer` (an
// OwningNotificationData: unclaimed, it is freed with the payload); queued.
// From dataService (main thread); to the query screen.
constexpr uint16_t kNotifySeriesResult = 2012;
// intValue3 = task id, floatValue = progress, text = the toolkit's JSON; next frame.
// From dataService (toolkit thread); to dataService (task state) and the send screen.
constexpr uint16_t kNotifySendProgress = 2013;
// intValue3 = task id, text = the toolkit's JSON; next frame. As kNotifySendProgress.
constexpr uint16_t kNotifySendDone = 2014;
// intValue3 = task id, text = the toolkit's JSON; next frame. As kNotifySendProgress.
constexpr uint16_t kNotifySendFailed = 2015;
// intValue = row index of the task to drop; object = the send screen; queued.
// Observed by the send screen; nothing posts it at present.
constexpr uint16_t kNotifyRemoveTask = 2016;
// pointer = a dcmSDK::DCM_MESSAGE the receiver takes over by clearing `pointer` (posted in
// an OwningNotificationData, so an unclaimed record is freed with it); next frame.
// From importThread (import worker) and dataService (a file received, toolkit thread);
// to dicomDB, which files it and, when it closes, takes the undelivered ones at once.
constexpr uint16_t kNotifyStoredFile = 2017;
// text = patient row ID; queued. From the patient list when a series of that patient was
// deleted in its study list; to the patient list (re-checks the patient).
constexpr uint16_t kNotifySeriesDeleted = 2018;
// intValue = 0 success, -1 failure or cancelled; queued.
// From the share panel when its compression ended; to the same.
constexpr uint16_t kNotifyShareDone = 2019;
// text = JSON of a node heard by discovery ("name", "ip", "appid", "device"); queued.
// From sniffer (its receive thread); to dataService (node table) and the send screen.
constexpr uint16_t kNotifyNodeHeard = 2020;
// text = series folder whose thumbnails are written; queued.
// From the series thumbnail worker; to the study list and the patient list.
constexpr uint16_t kNotifyThumbnailsReady = 2021;
// text = a folder whose files the import worker has all looked at; pointer = an
// importFolderReport (archive/importThread.h) of what became of each, freed with the
// payload (receivers only read it); next frame, after the folder's kNotifyStoredFile posts.
// From importThread; to dataService (clears retrieved files that are in the archive now).
constexpr uint16_t kNotifyImportFolderDone = 2022;
// intValue = 1 extracted, 0 failed; text = JSON {"file": archive, "path": folder};
// object = the importDcm that started it; queued.
// From importDcm's extraction worker; to importDcm (imports the folder, then removes it)
// and the patient list (its overlay).
constexpr uint16_t kNotifyUnzipDone = 2025;
// text = a file, folder or zip archive to import; queued.
// From AppDelegate::openRequest and dataService (toolkit thread); to importDcm.
constexpr uint16_t kNotifyImportPath = 2026;
// intValue = nodes heard in the last 10 s, -1 when discovery is off or unreadable; next
// frame. From dataService's one-second tick; to the patient list.
constexpr uint16_t kNotifyActiveNodes = 2027;
// intValue = 0; queued. From the quick tool bar's "info" button; to the image viewer
// screen (opens the DICOM tags of the active view).
constexpr uint16_t kNotifyQuickInfo = 2029;
// intValue = 0; queued. From the quick tool bar's "capture" button; to the image viewer
// screen (captures the active view).
constexpr uint16_t kNotifyQuickCapture = 2030;
// text = a favourite's row id as decimal text; object = the favourites list; queued.
// From a favourite thumbnail worker; to the favourites list (redraws that cell).
constexpr uint16_t kNotifyFavoriteThumbnail = 2033;
// intValue = 1 signed in, -1 signed out; queued. From accountService; to the patient list.
constexpr uint16_t kNotifyLoginChanged = 2034;
// No data, no sender; queued. From isImageData when a pixel allocation was refused; to
// the patient list ("Memory is not enough.").
constexpr uint16_t kNotifyOutOfMemory = 2035;
// text = patient row ID; next frame. From the patient list when it deletes a patient; to
// the study list (empties itself when it shows that patient).
constexpr uint16_t kNotifyPatientDeleted = 2036;

// ---------------------------------------------------------------------------------------
// 9001-9113: imaging core and viewer screens
//
// Unless an entry says otherwise, commands are posted by the interactors, overlay
// controls and tool panels with the view (render window, browser or multi-view viewer)
// as object, and are relayed by a view to its link target with the same data.

// Slices and planes.
// No data; next frame. Interactor swipe, wheel, Page Down, the screen; to every view.
constexpr uint16_t kCmdNextSlice = 9001;
// No data; next frame. As kCmdNextSlice, one slice back.
constexpr uint16_t kCmdPreviousSlice = 9002;
// No data; queued. Reset the view to the middle slice and its own plane.
constexpr uint16_t kCmdResetView = 9003;
// intValue = slice index; sent by the screen's slider (isViewerMulti::sendInt).
constexpr uint16_t kCmdGoToSlice = 9005;
// intValue = slab mode; queued. Image actor setSlabMode. No view handles it yet.
constexpr uint16_t kCmdSlabMode = 9006;
// floatValue = thickness step in mm; queued. Image actor setThickness(thickness + step).
// No view handles it yet.
constexpr uint16_t kCmdThicknessStep = 9007;
// floatValue = degrees; next frame from the interactor's turn mode; queued otherwise.
// Turns the oblique plane (2D) or the camera (volume rendering).
constexpr uint16_t kCmdTurn = 9008;
// No data; queued. Show the axial / sagittal / coronal plane (found by plane class).
constexpr uint16_t kCmdAxial = 9010;
constexpr uint16_t kCmdSagittal = 9011;
constexpr uint16_t kCmdCoronal = 9012;
// No data. Observed by the multi-view viewer and ignored: an oblique view is reached
// only by turning (kCmdTurn).
constexpr uint16_t kCmdOblique = 9013;
// No data; queued. Replace the active 2D view by volume rendering / maximum intensity
// projection (multi-view viewer; refused while a view is maximised).
constexpr uint16_t kCmdVolumeRendering = 9014;
constexpr uint16_t kCmdMaximumIntensity = 9015;
// No data; queued. Show the plane the series was acquired in (view kind 0).
constexpr uint16_t kCmdStoredPlane = 9016;
// No data; queued. Fit the image to the view again.
constexpr uint16_t kCmdFitView = 9017;
// No data; queued. Tile grid of the active browser: 1x1, 1x2, 2x1, 2x2.
// From the tool panel, the tool disk and the layout manager.
constexpr uint16_t kCmdTiles1x1 = 9018;
constexpr uint16_t kCmdTiles1x2 = 9019;
constexpr uint16_t kCmdTiles2x1 = 9020;
constexpr uint16_t kCmdTiles2x2 = 9021;

// Window, curves and colours.
// No data; queued. Apply the volume's default window.
constexpr uint16_t kCmdDefaultWindow = 9022;
// No data; queued; object = the view. From the window/level overlay text (a touch) and
// the tool disk's "Input"; relayed by the views; to the viewer screens and the favourite
// view, which open the window editor.
constexpr uint16_t kCmdOpenWindowEditor = 9023;
// text = JSON {"ww", "wl"} ("%.6f"); sender = the editor; queued. From the window editor
// when confirmed; to the viewer screens and the favourite view (setWindowForActive).
constexpr uint16_t kNotifyWindowTyped = 9024;
// No data; queued (next frame from the tool disk). Opacity curve linear / log10 /
// inverse log10 of the image actor.
constexpr uint16_t kCmdCurveLinear = 9026;
constexpr uint16_t kCmdCurveLog = 9027;
constexpr uint16_t kCmdCurveLogInverse = 9028;
// text = JSON {"ww", "wl"}; queued (next frame from the tool disk). Set the window.
// From the window menu's presets and the tool disk; the multi-view viewer for linked views.
constexpr uint16_t kCmdSetWindow = 9029;
// text = colour table file name ("HotMetal.plist"...); next frame from the tool disk,
// through the menu otherwise. Load that colour table.
constexpr uint16_t kCmdColorTable = 9030;

// Captures (menu commands of the viewer screen; object = the screen).
// Capture the whole screen / the area right of the tool panel / the active view.
constexpr uint16_t kCmdCaptureWhole = 9031;
constexpr uint16_t kCmdCaptureImages = 9032;
constexpr uint16_t kCmdCaptureView = 9033;

// Interaction modes. No data; queued.
// Selection (probe with the cursor text) / window by mouse / zoom / move (pan) / rotate
// (volume rendering) / probe (cross point follows the pointer).
constexpr uint16_t kCmdModeSelect = 9034;
constexpr uint16_t kCmdModeWindow = 9035;
constexpr uint16_t kCmdModeZoom = 9036;
constexpr uint16_t kCmdModeMove = 9037;
constexpr uint16_t kCmdModeRotate = 9038;
constexpr uint16_t kCmdModeProbe = 9039;
// Measurement tools: line, point, angle, circle, polygon. No data; queued. The
// multi-view viewer re-posts them (next frame, object = its parent) for the tool buttons.
constexpr uint16_t kCmdMeasureLine = 9040;
constexpr uint16_t kCmdMeasurePoint = 9041;
constexpr uint16_t kCmdMeasureAngle = 9042;
constexpr uint16_t kCmdMeasureCircle = 9043;
constexpr uint16_t kCmdMeasurePolygon = 9044;
// intValue3 = reference id of the measurement's data (filled by the multi-view viewer);
// queued. Delete that measurement in every 2D view of the volume.
constexpr uint16_t kCmdDeleteMeasurement = 9045;

// Cine of a multi-frame slice (isNodeImage and the overlay's cine buttons; object = the
// render window).
// No data; queued. From the play/pause button; to the image node: start or stop.
constexpr uint16_t kCmdCinePlay = 9046;
// intValue = 1 playing, 0 stopped; queued. From the image node; to the play button. Also
// the role of the play/pause button.
constexpr uint16_t kNotifyCineState = 9047;
// No data; queued. From the previous / next buttons (also their roles); to the image
// node: slower / faster while playing, one frame back / on while stopped.
constexpr uint16_t kCmdCinePrevious = 9048;
constexpr uint16_t kCmdCineNext = 9049;
// intValue = 1 when the slice has several frames; next frame. From the image node after
// every setImage; to the play / previous / next button (visible or hidden).
constexpr uint16_t kNotifyCinePlayVisible = 9050;
constexpr uint16_t kNotifyCinePreviousVisible = 9051;
constexpr uint16_t kNotifyCineNextVisible = 9052;

// Slice movie (browsers) and rotation movie (volume rendering).
// No data. Toggle the movie / slower or a step back / faster or a step on.
// Sent by the screen's play, prior and next buttons.
constexpr uint16_t kCmdMovie = 9053;
constexpr uint16_t kCmdMovieSlower = 9054;
constexpr uint16_t kCmdMovieFaster = 9055;
// intValue = 1 playing, 0 stopped; next frame; object = the multi-view viewer. From the
// browsers and the volume-rendering view; to the viewer screen (its play button).
constexpr uint16_t kNotifyMoviePlaying = 9056;
// intValue = 1..6 (S, I, A, P, R, L). Orientation preset of the volume rendering.
constexpr uint16_t kCmdOrientationPreset = 9057;
// No data; any object. Hide / show the patient's details in the image overlay (the DICOM
// menu of the viewer screen); every 2D view (isViewerImage) observes them.
constexpr uint16_t kCmdHidePatientInfo = 9058;
constexpr uint16_t kCmdShowPatientInfo = 9059;
// No data; object = the screen. From the DICOM menu; to the viewer screens and the
// favourite view: open the tag list of the active view's file.
constexpr uint16_t kCmdTagList = 9060;

// Gestures (interactors, mouse): steps while dragging (next frame), totals at the end
// (queued).
// text = JSON {"x", "y"} screen pixels. Pan by.
constexpr uint16_t kCmdPan = 9061;
// floatValue = zoom step (1.05 or 0.95); intValue = 1 from the mouse (no keep-in-view).
constexpr uint16_t kCmdZoomStep = 9062;
// floatValue = pinch zoom step.
constexpr uint16_t kCmdPinchZoom = 9063;
// text = JSON {"ww", "wl"} = the drag in pixels. Window drag.
constexpr uint16_t kCmdWindowDrag = 9064;
// text = JSON {"x", "y"} = the pan total; queued. Linked views follow the pan.
constexpr uint16_t kCmdPanDone = 9065;
// floatValue = the zoom product; queued. Linked views follow the zoom.
constexpr uint16_t kCmdZoomDone = 9066;
// No data from the interactor, then text = JSON {"ww", "wl"} between linked views;
// queued. Linked views take the window.
constexpr uint16_t kCmdWindowDone = 9067;
// No data; queued. End of a probe gesture: re-centre on the cross point when near an edge.
constexpr uint16_t kCmdProbeDone = 9068;

// The image overlay (object = the render window unless said otherwise).
// text = JSON {"t", "r", "b", "l"} orientation letters; next frame. From the render
// window; to the overlay actor.
constexpr uint16_t kNotifyEdgeLetters = 9070;
// text = JSON {"x", "y", "z"} world mm; next frame (only the latest of a frame). From the
// interactor and the viewer's cross point; to the position text.
constexpr uint16_t kNotifyCursorPosition = 9071;
// text = JSON {"ww", "wl"} as text; queued, replacing the undelivered one. From isClut
// (sender the clut) and the image actor; to the window/level text.
constexpr uint16_t kNotifyWindowChanged = 9072;
// text = JSON {"index", "count"} 1-based (index -1, count 0: none); queued, replacing.
// From the image actor; to the slice-number text.
constexpr uint16_t kNotifySliceNumber = 9073;
// text = view name ("Axial", "Slice"...); queued; object = the viewer. From the viewer and
// the image window; to the view-name text.
constexpr uint16_t kNotifyViewName = 9074;
// text = slice position label ("I:12.5mm"); queued, replacing. From the image actor; to
// the position text.
constexpr uint16_t kNotifySlicePosition = 9077;
// floatValue = slab thickness in mm; queued, replacing. From the image actor; to the
// thickness text.
constexpr uint16_t kNotifySlabThickness = 9078;
// text = JSON of the patient and study values; no sender, object = the viewer; queued.
// From the annotation worker; to the overlay actor (fills the kOverlay... texts).
constexpr uint16_t kNotifyAnnotationValues = 9084;
// Corner texts filled from kNotifyAnnotationValues: study ID, series ID, hospital, series
// time, patient, patient details, image description. Never posted.
constexpr uint16_t kOverlayStudyId = 9075;
constexpr uint16_t kOverlaySeriesId = 9076;
constexpr uint16_t kOverlayHospital = 9079;
constexpr uint16_t kOverlaySeriesTime = 9080;
constexpr uint16_t kOverlayPatient = 9081;
constexpr uint16_t kOverlayPatientInfo = 9082;
constexpr uint16_t kOverlayImageDesc = 9083;
// A corner text that never changes. Never posted.
constexpr uint16_t kNotifyNone = 9113;

// Cross point and cross lines.
// text = JSON {"x", "y", "z"} world mm; next frame. Probe point: linked views go to the
// slices through it.
constexpr uint16_t kCmdProbePoint = 9085;
// text = JSON {"x", "y", "z"}; executed by the receiving view only (never relayed). Move
// the cross point within this view's plane.
constexpr uint16_t kCmdCrossPoint = 9086;
// text = JSON "nx1".."nz3", "x", "y", "z" (the view frame); sender and object = the
// viewer; next frame. From the viewer; to its cross-line actor.
constexpr uint16_t kNotifyViewFrame = 9087;
// No data; queued. Show the cross-line actor's tag. No view handles it yet.
constexpr uint16_t kCmdShowCrossTag = 9088;
// No data; queued, replacing. From the render window when its camera changed; to the
// cross-line and measurement actors.
constexpr uint16_t kNotifyCameraChanged = 9089;
// No data; next frame, at most once per engine frame. The render window's draw request;
// to the cross-line and measurement actors.
constexpr uint16_t kNotifyDrawRequest = 9091;
// No data; queued. From a measurement's label when dragged (sender the label, object the
// measurement actor); to the measurement actors (redraw).
constexpr uint16_t kNotifyMeasurementMoved = 9092;
// text = JSON {"index"} 1-based; queued, replacing. From the image actor; to the
// measurement container and the interactor.
constexpr uint16_t kNotifySliceChanged = 9093;
// text = JSON {"orient"} 1 axial, 2 sagittal, 3 coronal; queued, replacing. As
// kNotifySliceChanged.
constexpr uint16_t kNotifyOrientationChanged = 9094;
// Request: data object = a copy of the measurement, intValue = its number, intValue2 = its
// view key; from the measurement actor. Reply: text = the statistics, the two integers
// copied; from the image actor. Queued, replacing.
constexpr uint16_t kNotifyRegionStatistics = 9095;

// Views of a layout.
// No data; next frame. A touch sequence started in this view: it becomes the active view.
// From the interactor; relayed to the browser and the multi-view viewer.
constexpr uint16_t kCmdActivateView = 9096;
// Data object = the view that became active; sender = the viewer; queued. To the viewer
// screen (shows the quick tool bar for it).
constexpr uint16_t kNotifyViewActivated = 9097;
// Data object = the render window; queued. From the render window after a size or
// position change; to the viewer screen (re-places the quick tool bar).
constexpr uint16_t kNotifyViewMoved = 9098;
// intValue3 = the view's reference id; no sender; queued. From a viewer's cleanup; to the
// viewer screen (hides the quick tool bar of that view).
constexpr uint16_t kNotifyViewClosed = 9099;
// intValue3 = reference id of the view to maximise or restore, text = JSON {"x", "y", "w",
// "h"} of the area; no object; queued. From a double tap and the quick tool bar's "max";
// to every render window.
constexpr uint16_t kCmdMaximise = 9100;
// intValue = 1 when a view is now maximised, else 0; sender = the viewer; queued. To the
// quick tool bar (its "max" picture).
constexpr uint16_t kNotifyMaximised = 9101;
// intValue3 = reference id of the view (0: any); no object; queued (postValue). From the
// quick tool bar's "favorite"; to every render window: copy the shown image.
constexpr uint16_t kCmdCopyImage = 9102;
// pointer = the deep copy of the shown slice record; no sender; queued. From the viewer
// answering kCmdCopyImage; to the viewer screen, which writes it as a favourite.
constexpr uint16_t kNotifyImageCopied = 9103;
// text = path of a favourite DICOM file; intValue = 100 when the scale is to be read from
// the file, otherwise floatValue = the scale; queued. From the viewer screen's favourite
// writer; to dicomDB (files it), the image viewer screen and the patient and study lists.
constexpr uint16_t kNotifyFavoriteImage = 9104;
// No data. Sent by the screen: hide the stack controls of the active 2D view.
constexpr uint16_t kCmdHideStackControls = 9105;

// Loading.
// intValue2 = file key; object = the waiting view or actor; next frame (postProgress).
// From isBinReader (loading thread); to the image actor: that slice is in memory.
constexpr uint16_t kNotifySliceLoaded = 9108;
// intValue2 = file key of the series label, floatValue = slices stored / slice count;
// next frame. From isBinReader (loading thread); to the image actors (re-posted as
// kNotifyLoadText).
constexpr uint16_t kNotifyLoadProgress = 9109;
// floatValue = progress 0..1; object = the render window; queued, replacing. From the
// image actor; to the progress text (hidden above 0.999).
constexpr uint16_t kNotifyLoadText = 9110;
// No data; sender = the reader; queued. From isBinReader when every slice is in memory
// and the pixel cache is written; to the viewer screen (switches to its layout).
constexpr uint16_t kNotifyAllSlicesLoaded = 9111;
// intValue = 1 when the active view is a volume rendering, else 0; sender = the viewer;
// queued. From the multi-view viewer; to the viewer screen (its tool panel).
constexpr uint16_t kNotifyToolMode = 9112;

}  // namespace NSUI
