import com.velmora.dravomix.DownloadFacade;
import java.io.File;
import java.io.IOException;
import java.net.HttpURLConnection;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.UUID;

/**
 * Plays an HLS URL through the engine: prints the URL to give to a player, and serves until the process is ended. With
 * -Dverbose=true the engine's log goes to standard error.
 */
public final class Play {
    private static final String USAGE = "usage: Play [--live] [--settings JSON] URL";
    private static final int PLAYLIST_TIMEOUT_MS = 60_000;
    private static final boolean VERBOSE = Boolean.getBoolean("verbose");

    private static volatile String lastFailure = "the engine got no playlist";

    public static void main(String[] args) throws IOException, InterruptedException {
        boolean live = false;
        String settings = "";
        String url = null;
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("--live")) {
                live = true;
            } else if (args[i].equals("--settings") && i + 1 < args.length) {
                settings = args[++i];
            } else if (url == null && !args[i].startsWith("-")) {
                url = args[i];
            } else {
                exit(2, USAGE);
            }
        }
        if (url == null) {
            exit(2, USAGE);
        }

        try {
            System.out.println("Play this URL: " + open(startEngine(settings), url, live));
        } catch (IOException e) {
            exit(1, "Cannot play " + url + ": " + e.getMessage());
        }
        Thread.sleep(Long.MAX_VALUE);
    }

    private static DownloadFacade startEngine(String settings) throws IOException {
        DownloadFacade engine = new DownloadFacade() {
            @Override
            public void printTag(String fileAndLine, int line, int level, String tag, String message) {
                if (VERBOSE) {
                    System.err.println(message);
                }
            }
        };
        DownloadFacade.setListener((code, taskId, detail) -> {
            if (code == DownloadFacade.TASK_FAILED) {
                lastFailure = describe((Integer) detail - DownloadFacade.TASK_ERROR_BASE);
            }
        });

        // An application passes its cache directory, where the engine keeps a few small files from run to run.
        File directory = Files.createTempDirectory("dravomix").toFile();
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            engine.deinit();
            for (File file : directory.listFiles()) {
                file.delete();
            }
            directory.delete();
        }));
        if (engine.initNative(directory.getPath(), directory.getPath(), settings) != 0) {
            throw new IOException("the local server did not start");
        }
        return engine;
    }

    /** Starts a task and answers its play URL, once the playlist has arrived. */
    private static String open(DownloadFacade engine, String url, boolean live) throws IOException {
        // Viewers of one video find each other by its id. An application has one; here the URL has to do.
        String videoId = UUID.nameUUIDFromBytes(url.getBytes(StandardCharsets.UTF_8)).toString();
        int taskId = live ? engine.startLivePlay(videoId, "", url, 0, "")
                          : engine.StartPlayByUrl(0, 0, DownloadFacade.TASK_VOD, videoId, "any", 0, url);
        if (taskId < 1) {
            throw new IOException("the engine refused the URL");
        }
        String playUrl = new String(engine.buildPlayURLHLS(taskId), StandardCharsets.UTF_8);

        HttpURLConnection playlist = (HttpURLConnection) URI.create(playUrl).toURL().openConnection();
        playlist.setReadTimeout(PLAYLIST_TIMEOUT_MS);
        if (playlist.getResponseCode() != HttpURLConnection.HTTP_OK) {
            throw new IOException(lastFailure);
        }
        playlist.disconnect();
        return playUrl;
    }

    /** The error is an HTTP status or a code of the engine's. */
    private static String describe(int error) {
        if (error >= 100 && error < 600) {
            return "the server answered HTTP " + error;
        }
        return switch (error) {
            case 0x10501 -> "only http:// URLs are supported";
            case 0x10502 -> "the host name is unknown";
            case 0x10504, 0x10505, 0x10506 -> "no connection to the server";
            case 0x10509 -> "the server does not answer";
            case 0x10512, 0x10513 -> "the connection to the server broke";
            default -> String.format("no media playlist could be read (error 0x%X)", error);
        };
    }

    private static void exit(int status, String message) {
        System.err.println(message);
        System.exit(status);
    }
}
