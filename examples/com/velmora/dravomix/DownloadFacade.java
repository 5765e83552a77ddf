package com.velmora.dravomix;

/**
 * The application's side of libdravomix.so. The library binds to this class by name: keep its package, the native
 * methods, printTag and pushCallerMessage as they are, also through code shrinking.
 *
 * <p>Any thread may call any method. A null string counts as an empty one, and texts come back as UTF-8 bytes. The
 * methods that make a task answer its id, or a number below 1.
 *
 * <p>printTag and pushCallerMessage run on the engine's threads, with its locks held. They must return soon and must
 * not call the native methods: hand the work to a thread of your own.
 */
public class DownloadFacade {
    public static final int TASK_VOD = 0;
    public static final int TASK_LOOP_VIDEO = 1;
    public static final int TASK_ADVERT = 2;
    public static final int TASK_LOOP_ADVERT = 3;
    public static final int TASK_PREPARE = 4;
    public static final int TASK_PREPARE_NEXT = 5;

    public static final int APP_BACKGROUND = 13;
    public static final int APP_FOREGROUND = 14;

    public static final int LOG_ERROR = 10;
    public static final int LOG_INFO = 40;

    // The messages. Their first argument is the id of the task or play, as an Integer; the second is named here.
    public static final int TASK_FAILED = 200; // Integer: TASK_ERROR_BASE plus the HTTP status or the engine's error
    public static final int NO_TASK = 203; // Integer: 10007 unreadable document, 10006 or 30001 refused
    public static final int TASK_CREATED = 204; // byte[]: the document or the URL
    public static final int LOOP_DOWNLOADED = 208; // byte[]: the video id
    public static final int LOOP_VIDEO_STARTS = 209; // byte[]: the video id
    public static final int LOOP_ADVERT_STARTS = 210; // byte[]: the video id
    public static final int EMPTY_URL = 211; // null
    public static final int ADVERT_DOWNLOADED = 600; // byte[]: the video id

    public static final int TASK_ERROR_BASE = 11000;

    /** Receives the messages. An empty text arrives as null. */
    public interface Listener {
        void onMessage(int code, Object first, Object second);
    }

    private static volatile Listener listener;

    static {
        System.loadLibrary("dravomix");
    }

    public static void setListener(Listener newListener) {
        listener = newListener;
    }

    /** Called by the library with each message. */
    public static void pushCallerMessage(
        int code, Object first, Object second, Object third, Object fourth, Object fifth) {
        Listener current = listener;
        if (current != null) {
            current.onMessage(code, first, second);
        }
    }

    /** Called by the library with each log line, on the object whose initNative ran last. Override it to keep them. */
    public void printTag(String fileAndLine, int line, int level, String tag, String message) {}

    // ---- Life cycle ----

    /**
     * Starts the engine and its local server, unless they run: 0, or -1. config is JSON, with identity and settings.
     */
    public native int initNative(String cacheDir, String dataDir, String config);

    /** Stops both and deletes every task. initNative starts them again. */
    public native void deinit();

    /** The engine's version. */
    public native byte[] getVersion();

    /** The same as getVersion. */
    public native byte[] getVersionEx();

    // ---- Tasks ----

    /** A task for one or more playlist URLs, separated by ";"; vid and format name the video among peers. */
    public native int StartPlayByUrl(
        int playId, int dlType, int taskType, String vid, String format, int duration, String url);

    /** A task for a video-information document. Only the low 32 bits of each long count. */
    public native int startPlayTV(int dlType, String vid, String format, boolean isCharge, String vinfoXml, long playId,
        long startTime, long endTime, long taskType);

    /** A live task, already started. */
    public native int startLivePlay(String programId, String playId, String url, int type, String vinfoJson);

    /** Starts the task and answers the URL for the player; empty for a pre-download or an unknown task. */
    public native byte[] buildPlayURLHLS(int taskId);

    /** The same as buildPlayURLHLS. */
    public native byte[] buildPlayURLMP4(int taskId);

    /** Starts the task with no player. */
    public native void prepareHLS(int taskId);

    /** The same as prepareHLS. */
    public native void prepareMP4(int taskId);

    public native void stopPlay(int taskId);
    public native void stopLivePlay(int taskId);

    /** Deletes every task of paid content. */
    public native void clearChargeVideoInfo();

    // ---- The state of a task ----

    /** Marks paid content. */
    public native void SetIsCharge(int taskId, boolean isCharge);

    /** The play's name in the reports. */
    public native void SetGuid(int taskId, String guid);

    /** In seconds; call it before the task is started. */
    public native void SetPlayTime(int taskId, int startTime, int endTime);

    /** What the player itself has buffered. */
    public native void setRemainTime(int taskId, int seconds);

    public native void setPlayDataError(int taskId, int code);

    /** The task's error code, or else the last one of any task. */
    public native int getErrorCode(int taskId);

    /** The length of the video in seconds. */
    public native int getTotalOffset(int taskId);

    /** The second up to which it has been downloaded. */
    public native int getCurrentOffset(int taskId);

    /** KiB a second. */
    public native int GetDownloadSpeed(int taskId, int ignored);

    /** The document that the task was made from. */
    public native byte[] GetVinfoXML(int taskId);

    /** Where the task that the player read last is downloading from. */
    public native byte[] getCurrentPlayCDNURL();

    // ---- The state of the application ----

    public native void setUserDataString(String key, String value);
    public native void setUserDataInt(String key, int value);

    /** APP_BACKGROUND or APP_FOREGROUND. */
    public native void pushEvent(int event);

    public native void setIsTV(boolean isTV);

    /** Seconds of advert still to play. */
    public native void setAdvRemainTime(int seconds);

    public native void setStorageDevicesInfo(String json);

    // ---- Kept for applications that call them; they change nothing ----

    public native void clearUserData();
    public native void setCookie(String cookie);
    public native void setLiveLibraryPath(String path);
    public native byte[] HlsM3u8UrlBack(int taskId);
    public native int initLogServer();
    public native int initLogClient();
    public native int getTimecostReport();
    public native int isLocalVideo();
}
