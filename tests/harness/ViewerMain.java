import static java.nio.charset.StandardCharsets.UTF_8;

import com.velmora.dravomix.DownloadFacade;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.util.Scanner;

/**
 * ViewerMain.cpp as a Java application, for the questions that the bindings can answer. It answers on descriptor 3,
 * because the engine and the VM print on standard output.
 */
public final class ViewerMain extends DownloadFacade {
    private final boolean logs;

    private ViewerMain(boolean logs) {
        this.logs = logs;
    }

    public static void main(String[] args) throws IOException {
        setListener((code, first, second) -> {
            System.err.print("message " + code + " " + text(first) + " " + text(second) + "\n");
        });
        ViewerMain viewer = new ViewerMain(args[2].equals("log"));
        if (viewer.initNative(args[0], args[0], args[1]) != 0) {
            System.exit(1);
        }
        try (PrintStream answers = new PrintStream(new FileOutputStream("/dev/fd/3", true), true, UTF_8)) {
            new Scanner(System.in, UTF_8)
                .useDelimiter("\1")
                .forEachRemaining(question -> answers.println(viewer.answer(question.split("\0", -1))));
        }
        viewer.deinit();
    }

    @Override
    public void printTag(String fileAndLine, int line, int level, String tag, String message) {
        if (logs) {
            System.err.print(System.nanoTime() / 1_000_000 / 1000.0 + " " + message + "\n");
        }
    }

    private String answer(String[] words) {
        switch (words[0]) {
            case "ready":
                return "";
            case "play":
                return start(StartPlayByUrl(0, 0, Integer.parseInt(words[3]), words[2], "hd", 0, words[1]));
            case "document":
                return start(startPlayTV(0, "", "", false, words[1], 0, 0, 0, TASK_VOD));
            case "live":
                return start(startLivePlay("", "", words[1], 0, ""));
            case "stop":
                stopPlay(Integer.parseInt(words[1]));
                return "";
            default:
                throw new IllegalArgumentException("no binding answers " + words[0]);
        }
    }

    private String start(int taskId) {
        return taskId + " " + text(buildPlayURLHLS(taskId));
    }

    private static String text(Object value) {
        return value instanceof byte[] bytes ? new String(bytes, UTF_8) : value != null ? value.toString() : "";
    }
}
